#include "appconfig/app_context.hpp"

#include <pthread.h>
#include <png.h>

#include <cstring>

#include "core/log.hpp"
#include "core/try.hpp"

#ifndef MONDREL_WEBSITE
#error "MONDREL_WEBSITE is set by the build"
#endif
#ifndef MONDREL_UPDATE_SITE
#error "MONDREL_UPDATE_SITE is set by the build"
#endif

namespace mondrel::lib {

const char* const kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; connect-src ipc: http://ipc.localhost";

namespace {

PackageInfo package_info() {
    PackageInfo p;
    p.product_name = "Quevra Voice";
    p.executable_name = "mondrel";
    p.version = "0.7.8";
    p.semver = {0, 7, 8};
    p.identifier = "com.fenwarp.mondrel";
    p.description = "Quevra Voice for Linux";
    p.package_name = "mondrel";
    return p;
}

WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.size = {1280, 820};
    w.min_size = Size{960, 640};
    w.title = "Quevra Voice";
    w.visible = false;  // start-up shows it after restoring the saved geometry
    w.background = {11, 12, 14, 255};
    w.scroll_bar_style = "default";
    return w;
}

UpdaterConfig updater() {
    UpdaterConfig u;
    u.endpoints.push_back(std::string(MONDREL_UPDATE_SITE) + "/channels/stable.json");
    for (const char* mirror : {MONDREL_UPDATE_MIRROR_1, MONDREL_UPDATE_MIRROR_2, MONDREL_UPDATE_MIRROR_3})
        u.endpoints.push_back(std::string(mirror) + "/main/channels/stable.json");
    u.pubkey = MONDREL_UPDATE_PUBKEY;
    u.install_mode = "passive";
    return u;
}

}  // namespace

UpdaterConfig updater_config() { return updater(); }

std::string website_base() { return MONDREL_WEBSITE; }

std::string counts_base() {
#ifdef MONDREL_COUNTS_BASE
    return MONDREL_COUNTS_BASE;
#else
    return {};
#endif
}

namespace {

BuildConfig build_config() {
    BuildConfig b;
    b.dev_url = "http://127.0.0.1:1420";
    b.frontend_dist = "../dist";
    b.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    b.licence_file = "./windows/EULA.txt";
    return b;
}

struct PngImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};

Result<PngImage> decode_png(std::span<const std::uint8_t> bytes) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return err(std::string("unreadable icon image: ") + img.message);
    img.format = PNG_FORMAT_BGRA;
    PngImage out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.bgra.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.bgra.data(), 0, nullptr)) {
        std::string m = img.message;
        png_image_free(&img);
        return err("unreadable icon image: " + m);
    }
    return out;
}

}  // namespace

int standard_icon_size(int metric) { return metric < 1 ? 32 : metric; }

Result<RgbaImage> icon_to_rgba(int width, int height, std::span<const std::uint8_t> bgra,
                               std::optional<std::span<const std::uint8_t>> mask_bgra) {
    if (width <= 0 || height <= 0) return err("the icon has no pixels");
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (bgra.size() != n * 4) return err("the icon's colour bitmap has the wrong size");
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.rgba.assign(bgra.begin(), bgra.end());
    bool any_alpha = false;
    for (std::size_t i = 0; i < n && !any_alpha; ++i) any_alpha = out.rgba[i * 4 + 3] != 0;
    if (!any_alpha && mask_bgra) {
        if (mask_bgra->size() != n * 4) return err("the icon's mask bitmap has the wrong size");
        for (std::size_t i = 0; i < n; ++i) out.rgba[i * 4 + 3] = (*mask_bgra)[i * 4] == 0 ? 255 : 0;
    }
    for (std::size_t i = 0; i < n; ++i) std::swap(out.rgba[i * 4], out.rgba[i * 4 + 2]);
    return out;
}

Result<std::vector<std::uint8_t>> load_icon_bgra(std::span<const std::span<const std::uint8_t>> pngs, int size) {
    if (pngs.empty()) return err("the application has no icon images");
    std::optional<PngImage> best;
    for (auto bytes : pngs) {
        auto img = decode_png(bytes);
        if (!img) return img.error();
        if (img->width != img->height) continue;
        auto better = [&](const PngImage& a, const PngImage& b) {
            // exact size first, then the smallest larger one, then the largest smaller one
            auto rank = [&](const PngImage& x) {
                if (x.width == size) return std::pair<int, int>(0, 0);
                if (x.width > size) return std::pair<int, int>(1, x.width);
                return std::pair<int, int>(2, -x.width);
            };
            return rank(a) < rank(b);
        };
        if (!best || better(*img, *best)) best = std::move(img).value();
    }
    if (!best) return err("the application has no square icon image");
    if (best->width == size) return std::move(best->bgra);
    // Nearest-pixel scaling to the requested size.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int sx = x * best->width / size, sy = y * best->height / size;
            std::memcpy(&out[(static_cast<std::size_t>(y) * size + x) * 4],
                        &best->bgra[(static_cast<std::size_t>(sy) * best->width + sx) * 4], 4);
        }
    return out;
}

Result<RgbaImage> load_default_icon(const IconSource& icons) {
    const int size = standard_icon_size(icons.metric ? icons.metric() : 0);
    if (!icons.pngs) return err("the application has no icon images");
    TRY(auto bgra, load_icon_bgra(icons.pngs(), size));
    return icon_to_rgba(size, size, bgra, std::nullopt);
}

AppContext app_context(const ui_assets::Descriptor& pages, const IconSource& icons) {
    AppContext c;
    c.package = package_info();
    c.main_window = main_window();
    c.csp = kContentSecurityPolicy;
    c.updater = updater();
    c.build = build_config();
    c.assets = &pages;
    auto icon = load_default_icon(icons);
    if (icon) {
        c.default_icon = std::move(icon).value();
    } else {
        log::warn("mondrel_lib",
                  "failed to load the default window icon from the application icon resource: " + icon.error().message);
    }
    return c;
}

namespace {
struct ThreadJob {
    const ui_assets::Descriptor* pages;
    const IconSource* icons;
    std::optional<AppContext> result;
};

void* run_job(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    job->result = app_context(*job->pages, *job->icons);
    return nullptr;
}
}  // namespace

AppContext app_context_on_own_thread(const ui_assets::Descriptor& pages, const IconSource& icons) {
    ThreadJob job{&pages, &icons, std::nullopt};
    pthread_attr_t attr;
    pthread_t th;
    bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, 8u << 20) == 0 &&
                   pthread_create(&th, &attr, run_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        // The context must exist for the program to start; build it here instead.
        log::warn("mondrel_lib", "could not start the application-context thread; building it on the start-up thread");
        return app_context(pages, icons);
    }
    pthread_join(th, nullptr);
    return std::move(*job.result);
}

}  // namespace mondrel::lib
