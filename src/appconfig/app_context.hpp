#pragma once
// The application context: one fixed value built at start and handed to the window shell —
// who the application is, the one window the shell opens by itself, what pages may load, where
// updates come from, the default window icon and the embedded pages.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ui_assets/assets.hpp"

namespace mondrel::lib {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
    std::string product_name;     // "Quevra Voice"
    std::string executable_name;  // "mondrel"
    std::string version;          // "0.7.8"
    SemVer semver;
    std::string identifier;  // "com.fenwarp.mondrel"
    std::string description;
    std::vector<std::string> authors;
    std::string package_name;  // "mondrel"
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// The main window's settings, in the shell's order. Sizes are logical pixels; an empty
// optional is "not set" (the shell's or the system's default).
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;                        // the embedded page
    std::optional<std::string> user_agent;  // the webview's own
    bool drag_drop = true;
    bool center = true;
    std::optional<double> x, y;
    Size size;
    std::optional<Size> min_size, max_size;
    std::optional<bool> prevent_overflow;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    std::string title;
    bool fullscreen = false;
    bool focus = true, focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = false;
    bool decorations = true;
    bool always_on_bottom = false, always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_class;
    bool no_redirection_bitmap = false;
    std::optional<std::string> theme;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<std::string> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    Rgba background;
    std::optional<std::string> background_throttling;
    bool javascript_disabled = false;
    std::optional<std::string> data_directory, data_store_identifier;
    std::string scroll_bar_style;  // "default"
    bool general_autofill = true;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // four release-feed addresses ending "channels/stable.json"
    std::string pubkey;                  // Base64 of a minisign public key file, 152 characters
    std::string install_mode;            // "passive"
};

struct BuildConfig {
    std::string dev_url;        // the development server on the loopback host, port 1420
    std::string frontend_dist;  // "../dist"
    std::vector<std::string> bundle_icons;
    std::string licence_file;
};

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4, top-down
};

struct AppContext {
    PackageInfo package;
    WindowConfig main_window;
    std::string csp;
    UpdaterConfig updater;
    BuildConfig build;
    std::optional<RgbaImage> default_icon;
    const ui_assets::Descriptor* assets = nullptr;
};

// The release-feed addresses, the key and the install mode as the build configured them.
UpdaterConfig updater_config();
// The maker's usage-count server as the build configured it (no trailing slash); empty when the
// build has none, and then no usage count is sent.
std::string counts_base();
// The product website as the build configured it: a secure address ending in "/", under which
// the manual ("docs/...") and the change log ("changelog/") live.
std::string website_base();

// The policy of every embedded page (the shell adds the script-src directive when serving).
extern const char* const kContentSecurityPolicy;

// Where the default window icon comes from: the system's standard icon size, and the icon
// images of the executable (PNG files). Tests replace both.
struct IconSource {
    std::function<int()> metric;                                  // the standard icon size
    std::function<std::span<const std::span<const std::uint8_t>>()> pngs;  // the icon's images
};

// The build's icon images, and GTK's drag-and-drop icon size (32) as the metric until the
// shell supplies the real one.
IconSource default_icon_source();

// Builds the context from the embedded pages. A failure to load the icon is logged as a
// warning and leaves the context without a default icon.
AppContext app_context(const ui_assets::Descriptor& pages, const IconSource& icons = default_icon_source());

// Runs `app_context` on a thread of its own with an 8 MiB stack and waits for it.
AppContext app_context_on_own_thread(const ui_assets::Descriptor& pages,
                                     const IconSource& icons = default_icon_source());

// ---- the icon steps, as pure functions over pixel buffers ----

// A metric below 1 becomes 32.
int standard_icon_size(int metric);

// BGRA pixels (top-down) of an icon at its size → RGBA. When every alpha byte is 0, the alpha
// comes from the mask (BGRA, same size): 255 where the mask pixel's first byte is 0, else 0.
Result<RgbaImage> icon_to_rgba(int width, int height, std::span<const std::uint8_t> bgra,
                               std::optional<std::span<const std::uint8_t>> mask_bgra);

// Picks the image of exactly `size` pixels square from PNG files (else scales the nearest
// larger one, else the largest) and decodes it as BGRA.
Result<std::vector<std::uint8_t>> load_icon_bgra(std::span<const std::span<const std::uint8_t>> pngs, int size);

// The icon steps in order: size from the metric, load, convert.
Result<RgbaImage> load_default_icon(const IconSource& icons);

}  // namespace mondrel::lib
