// The display and system probes of the support report on Linux: os-release and the kernel, the
// GNOME text scaling, compositing, the monitors (GDK, when a display is open) and the WebKitGTK
// version.
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <cmath>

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

bool transparency_on() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return true;
    GdkScreen* s = gdk_display_get_default_screen(d);
    return s == nullptr || gdk_screen_is_composited(s);
}

std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return out;
    int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        if (!m) continue;
        GdkRectangle r{};
        gdk_monitor_get_geometry(m, &r);
        int scale = gdk_monitor_get_scale_factor(m);
        out.push_back({r.width * scale, r.height * scale, scale * 100, gdk_monitor_is_primary(m) != FALSE,
                       r.x * scale, r.y * scale});
    }
    return out;
}

std::string webkit_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

}  // namespace mondrel::diagnostics
