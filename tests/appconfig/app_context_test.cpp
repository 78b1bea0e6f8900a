#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pthread.h>

#include <atomic>

#include "appconfig/app_context.hpp"
#include "core/log.hpp"

using namespace mondrel;
using namespace mondrel::lib;

namespace {

const ui_assets::Descriptor kNoPages{};

IconSource icons_with_metric(int metric) {
    IconSource s = default_icon_source();
    s.metric = [metric] { return metric; };
    return s;
}

std::string base64_decode(const std::string& in) {
    std::string out(in.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    while (!in.empty() && in.back() == '=' && !out.empty()) out.pop_back();
    return out;
}

}  // namespace

TEST(AppContext, Identity) {
    auto c = app_context(kNoPages);
    EXPECT_EQ(c.package.product_name, "Quevra Voice");
    EXPECT_EQ(c.package.executable_name, "mondrel");
    EXPECT_EQ(c.package.version, "0.7.8");
    EXPECT_EQ(c.package.semver, (SemVer{0, 7, 8}));
    EXPECT_EQ(c.package.identifier, "com.fenwarp.mondrel");
    EXPECT_EQ(c.package.description, "Quevra Voice for Linux");
    EXPECT_TRUE(c.package.authors.empty());
    EXPECT_EQ(c.package.package_name, "mondrel");
    EXPECT_EQ(c.assets, &kNoPages);
}

TEST(AppContext, MainWindowIsCreatedHiddenAndCentred) {
    const WindowConfig w = app_context(kNoPages).main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_FALSE(w.user_agent);
    EXPECT_TRUE(w.drag_drop);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.x);
    EXPECT_FALSE(w.y);
    EXPECT_EQ(w.size, (Size{1280, 820}));
    EXPECT_EQ(w.min_size, (Size{960, 640}));
    EXPECT_FALSE(w.max_size);
    EXPECT_FALSE(w.prevent_overflow);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_EQ(w.title, "Quevra Voice");
    EXPECT_FALSE(w.fullscreen);
    EXPECT_TRUE(w.focus && w.focusable);
    EXPECT_FALSE(w.transparent || w.maximized);
    EXPECT_FALSE(w.visible) << "start-up shows it after restoring the saved geometry";
    EXPECT_TRUE(w.decorations);
    EXPECT_FALSE(w.always_on_bottom || w.always_on_top || w.visible_on_all_workspaces);
    EXPECT_FALSE(w.content_protected || w.skip_taskbar || w.no_redirection_bitmap);
    EXPECT_FALSE(w.theme);
    EXPECT_TRUE(w.shadow);
    EXPECT_FALSE(w.incognito || w.zoom_hotkeys || w.browser_extensions || w.use_https_scheme);
    EXPECT_FALSE(w.devtools);
    EXPECT_EQ(w.background, (Rgba{11, 12, 14, 255}));  // the page ground #0b0c0e
    EXPECT_FALSE(w.javascript_disabled);
    EXPECT_TRUE(w.general_autofill);
}

TEST(AppContext, PolicyIsTheFixedString) {
    auto c = app_context(kNoPages);
    EXPECT_EQ(c.csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; "
              "media-src 'self' data: blob:; connect-src ipc: http://ipc.localhost");
    EXPECT_EQ(c.csp.size(), 166u);
}

TEST(AppContext, UpdaterSectionHasFourFeedsAndAMinisignKey) {
    auto u = app_context(kNoPages).updater;
    ASSERT_EQ(u.endpoints.size(), 4u);
    EXPECT_TRUE(u.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(u.endpoints[0].ends_with("/channels/stable.json"));
    EXPECT_FALSE(u.endpoints[0].ends_with("/main/channels/stable.json"));
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(u.endpoints[i].starts_with("https://")) << u.endpoints[i];
        EXPECT_TRUE(u.endpoints[i].ends_with("/main/channels/stable.json")) << u.endpoints[i];
        EXPECT_EQ(u.endpoints[i].find("//", 8), std::string::npos) << u.endpoints[i];
    }
    EXPECT_EQ(u.install_mode, "passive");
    ASSERT_EQ(u.pubkey.size(), 152u);
    const std::string file = base64_decode(u.pubkey);
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key")) << file;
    auto nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string key = file.substr(nl + 1, file.find('\n', nl + 1) - nl - 1);
    EXPECT_EQ(base64_decode(key).size(), 42u) << "the algorithm, key id and Ed25519 key";
    EXPECT_TRUE(base64_decode(key).starts_with("Ed"));
}

TEST(AppContext, BuildSettings) {
    auto b = app_context(kNoPages).build;
    EXPECT_EQ(b.dev_url, "http://127.0.0.1:1420");
    EXPECT_EQ(b.frontend_dist, "../dist");
}

TEST(AppContext, IconSizeFollowsTheSystemMetric) {
    struct Case {
        int metric;
        int size;
    } cases[] = {{0, 32}, {-5, 32}, {1, 1}, {16, 16}, {48, 48}, {40, 40}, {300, 300}};
    for (auto c : cases) {
        auto icon = load_default_icon(icons_with_metric(c.metric));
        ASSERT_TRUE(icon.ok()) << c.metric << ": " << icon.error().message;
        EXPECT_EQ(icon->width, c.size) << c.metric;
        EXPECT_EQ(icon->height, c.size) << c.metric;
        EXPECT_EQ(icon->rgba.size(), std::size_t(c.size) * c.size * 4);
    }
    auto ctx = app_context(kNoPages, icons_with_metric(0));
    ASSERT_TRUE(ctx.default_icon);
    EXPECT_EQ(ctx.default_icon->width, 32);
    // The built-in icon: transparent corners, an opaque signal-blue centre (in RGBA order).
    const auto& px = ctx.default_icon->rgba;
    EXPECT_EQ(px[3], 0);
    const std::size_t centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(px[centre + 0], 0x7a);
    EXPECT_EQ(px[centre + 1], 0xa2);
    EXPECT_EQ(px[centre + 2], 0xf7);
    EXPECT_EQ(px[centre + 3], 255);
}

TEST(AppContext, IconPixelsAreSwappedAndKeepTheirAlpha) {
    // two pixels, BGRA
    const std::vector<std::uint8_t> bgra = {1, 2, 3, 128, 10, 20, 30, 0};
    const std::vector<std::uint8_t> mask = {255, 255, 255, 255, 0, 0, 0, 0};
    auto img = icon_to_rgba(2, 1, bgra, mask);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{3, 2, 1, 128, 30, 20, 10, 0})) << "the mask is not used";
}

TEST(AppContext, AllTransparentIconTakesItsAlphaFromTheMask) {
    const std::vector<std::uint8_t> bgra = {1, 2, 3, 0, 10, 20, 30, 0, 7, 8, 9, 0};
    // first byte 0 → opaque; anything else → transparent (only the first byte counts)
    const std::vector<std::uint8_t> mask = {0, 255, 255, 255, 255, 0, 0, 0, 0, 9, 9, 9};
    auto img = icon_to_rgba(3, 1, bgra, mask);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 30, 20, 10, 0, 9, 8, 7, 255}));

    auto bad = icon_to_rgba(3, 1, bgra, std::span<const std::uint8_t>(mask.data(), 4));
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(icon_to_rgba(2, 2, bgra, std::nullopt).ok());
}

TEST(AppContext, MissingIconLogsTheWarningAndStartContinues) {
    log::Capture cap;
    IconSource none;
    none.metric = [] { return 32; };
    none.pngs = [] { return std::span<const std::span<const std::uint8_t>>(); };
    auto c = app_context(kNoPages, none);
    EXPECT_FALSE(c.default_icon);
    EXPECT_EQ(c.main_window.label, "main");
    EXPECT_TRUE(cap.contains("failed to load the default window icon from the application icon resource: "
                             "the application has no icon images"));

    // A damaged image is the same kind of failure.
    log::Capture cap2;
    static const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    static const std::span<const std::uint8_t> junk_list[] = {junk};
    IconSource damaged;
    damaged.metric = [] { return 32; };
    damaged.pngs = [] { return std::span<const std::span<const std::uint8_t>>(junk_list); };
    EXPECT_FALSE(app_context(kNoPages, damaged).default_icon);
    EXPECT_TRUE(cap2.contains("failed to load the default window icon from the application icon resource: "
                              "unreadable icon image"));
}

TEST(AppContext, BuiltOnAThreadWithAnEightMebibyteStack) {
    static std::atomic<std::size_t> stack{0};
    static std::atomic<bool> other_thread{false};
    static pthread_t caller;
    caller = pthread_self();
    IconSource s = default_icon_source();
    s.metric = [] {
        pthread_attr_t a;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &a) == 0) {
            pthread_attr_getstacksize(&a, &size);
            pthread_attr_destroy(&a);
        }
        stack = size;
        other_thread = !pthread_equal(pthread_self(), caller);
        return 24;
    };
    auto c = app_context_on_own_thread(kNoPages, s);
    EXPECT_TRUE(other_thread.load());
    EXPECT_GE(stack.load(), std::size_t(8) << 20);
    ASSERT_TRUE(c.default_icon);
    EXPECT_EQ(c.default_icon->width, 24);
}
