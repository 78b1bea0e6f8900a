// The display and system probes of the support report on Linux: os-release and the kernel, the
// GNOME text scaling, compositing, the monitors (GDK, when the window shell has opened a display)
// and the WebKitGTK version. GDK and WebKitGTK are looked up at run time, so that merely linking
// this report starts none of their threads.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <gio/gio.h>
#include <sys/utsname.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/fs.hpp"
#include "diagnostics/report.hpp"

namespace mondrel::diagnostics {

std::string os_line(const std::filesystem::path& os_release, std::string_view kernel_release) {
    auto text = fs::read_file(os_release);
    if (!text.ok()) return "Linux (unknown version)";
    std::string_view all = text.value();
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        std::string_view line = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? all.size() : nl + 1;
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string_view v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        if (v.empty()) break;
        std::string out(v);
        if (!kernel_release.empty()) out += " (kernel " + std::string(kernel_release) + ")";
        return out;
    }
    return "Linux (unknown version)";
}

std::string os_line() {
    struct utsname u {};
    std::string release = ::uname(&u) == 0 ? std::string(u.release) : std::string();
    std::filesystem::path p = "/etc/os-release";
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) p = "/usr/lib/os-release";
    return os_line(p, release);
}

int text_scale_percent() {
    GSettingsSchemaSource* src = g_settings_schema_source_get_default();
    if (!src) return 100;
    GSettingsSchema* schema = g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE);
    if (!schema) return 100;
    int out = 100;
    if (g_settings_schema_has_key(schema, "text-scaling-factor")) {
        GSettings* gs = g_settings_new_full(schema, nullptr, nullptr);
        double f = g_settings_get_double(gs, "text-scaling-factor");
        if (f > 0 && f < 100) out = static_cast<int>(std::lround(f * 100.0));
        g_object_unref(gs);
    }
    g_settings_schema_unref(schema);
    return out;
}

namespace {

// GDK, like all of GTK, belongs to the thread that runs the default main context: the window
// thread. The report is written on a worker (it waits for the keyring and the sound server), so
// its questions to GDK are asked there and their answer awaited, at most 2 s; after that the
// probe gives its fallback. Where no thread runs that context, GLib runs the question here.
constexpr std::chrono::seconds kWindowThreadWait{2};

template <class T>
std::optional<T> on_window_thread(std::function<T()> ask) {
    struct Question {
        std::function<T()> ask;
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> answer;
    };
    auto q = std::make_shared<Question>();
    q->ask = std::move(ask);
    // The source holds the question until it has run or been dropped: an answer that comes
    // after the wait has given up has somewhere to go.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& q = *static_cast<std::shared_ptr<Question>*>(data);
            T v = q->ask();
            {
                std::lock_guard lk(q->m);
                q->answer = std::move(v);
            }
            q->cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Question>(q), [](gpointer data) { delete static_cast<std::shared_ptr<Question>*>(data); });
    std::unique_lock lk(q->m);
    if (!q->cv.wait_for(lk, kWindowThreadWait, [&] { return q->answer.has_value(); })) return std::nullopt;
    return std::move(q->answer);
}

// GDK as the window shell loaded it; nothing when it is not in the process.
struct Gdk {
    struct Rect {
        int x, y, width, height;
    };
    void* (*display_get_default)() = nullptr;
    void* (*display_get_default_screen)(void*) = nullptr;
    int (*screen_is_composited)(void*) = nullptr;
    int (*display_get_n_monitors)(void*) = nullptr;
    void* (*display_get_monitor)(void*, int) = nullptr;
    void (*monitor_get_geometry)(void*, Rect*) = nullptr;
    int (*monitor_get_scale_factor)(void*) = nullptr;
    int (*monitor_is_primary)(void*) = nullptr;

    template <class F>
    static bool sym(void* lib, const char* name, F& out) {
        out = reinterpret_cast<F>(dlsym(lib, name));
        return out != nullptr;
    }
    // Whether the window shell has loaded GDK (asking needs no thread of its own).
    static bool loaded() {
        void* lib = dlopen("libgdk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (lib) dlclose(lib);
        return lib != nullptr;
    }
    // The default display, or null (no GDK in the process, or no display open). On the window
    // thread only.
    void* display() {
        void* lib = dlopen("libgdk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib) return nullptr;
        bool ok = sym(lib, "gdk_display_get_default", display_get_default) &&
                  sym(lib, "gdk_display_get_default_screen", display_get_default_screen) &&
                  sym(lib, "gdk_screen_is_composited", screen_is_composited) &&
                  sym(lib, "gdk_display_get_n_monitors", display_get_n_monitors) &&
                  sym(lib, "gdk_display_get_monitor", display_get_monitor) &&
                  sym(lib, "gdk_monitor_get_geometry", monitor_get_geometry) &&
                  sym(lib, "gdk_monitor_get_scale_factor", monitor_get_scale_factor) &&
                  sym(lib, "gdk_monitor_is_primary", monitor_is_primary);
        void* d = ok ? display_get_default() : nullptr;
        dlclose(lib);
        return d;
    }
};

}  // namespace

bool transparency_on() {
    if (!Gdk::loaded()) return true;
    auto on = on_window_thread<bool>([] {
        Gdk gdk;
        void* d = gdk.display();
        if (!d) return true;
        void* s = gdk.display_get_default_screen(d);
        return s == nullptr || gdk.screen_is_composited(s) != 0;
    });
    return on.value_or(true);
}

std::vector<Monitor> monitors() {
    if (!Gdk::loaded()) return {};
    auto list = on_window_thread<std::vector<Monitor>>([] {
        std::vector<Monitor> out;
        Gdk gdk;
        void* d = gdk.display();
        if (!d) return out;
        int n = gdk.display_get_n_monitors(d);
        for (int i = 0; i < n; ++i) {
            void* m = gdk.display_get_monitor(d, i);
            if (!m) continue;
            Gdk::Rect r{};
            gdk.monitor_get_geometry(m, &r);
            int scale = gdk.monitor_get_scale_factor(m);
            if (scale < 1) scale = 1;
            out.push_back({r.width * scale, r.height * scale, scale * 100, gdk.monitor_is_primary(m) != 0,
                           r.x * scale, r.y * scale});
        }
        return out;
    });
    return list.value_or(std::vector<Monitor>{});
}

std::string webkit_version() {
    void* lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) {
        // Threads the library may start inherit this thread's mask: keep the signals that end
        // the program for the thread that waits for them.
        sigset_t stop, old;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stop, &old);
        lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (!lib) {
        const char* e = dlerror();
        return std::string("unknown (") + (e ? e : "WebKitGTK is not installed") + ")";
    }
    using Get = unsigned (*)();
    auto major = reinterpret_cast<Get>(dlsym(lib, "webkit_get_major_version"));
    auto minor = reinterpret_cast<Get>(dlsym(lib, "webkit_get_minor_version"));
    auto micro = reinterpret_cast<Get>(dlsym(lib, "webkit_get_micro_version"));
    std::string out = (major && minor && micro) ? std::to_string(major()) + "." + std::to_string(minor()) + "." +
                                                      std::to_string(micro())
                                                : std::string("unknown (no version query)");
    return out;  // the library stays loaded: unloading WebKitGTK is not safe
}

}  // namespace mondrel::diagnostics
