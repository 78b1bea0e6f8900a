#pragma once
// The support report: a plain text with the program's version, the system, the microphone, the
// speech and language-model set-up, the hotkeys, the last 200 log lines with credentials masked,
// the graphics cards and the display. It never fails: a probe that can't answer gives a fixed
// fallback text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"
#include "state/hotkey_status.hpp"

namespace mondrel::state {
class AppState;
}

namespace mondrel::diagnostics {

// ---- graphics: implemented by the local-recognition graphics support ----
struct Card {
    uint32_t index = 0;  // position in the adapter enumeration
    std::string name;
    uint32_t vendor_id = 0;
    bool software = false;  // a software or remote adapter
    uint64_t dedicated_bytes = 0;
    uint64_t shared_bytes = 0;
    bool unified = false;       // shares memory with the processor
    bool too_old = false;       // no usable compute device could be created on it
    std::optional<std::string> driver;
    bool used = false;          // the card local recognition would use
};
struct GraphicsState {
    bool enabled = false;
    std::optional<std::string> last_failure;
};
class GraphicsSource {
public:
    virtual ~GraphicsSource() = default;
    virtual GraphicsState state() = 0;
    virtual std::vector<Card> cards() = 0;
    virtual bool runtime_present() = 0;                      // all runtime files present and verified
    virtual std::optional<std::string> loaded_runtime() = 0;  // the loaded runtime's version
};
// The process-wide source (none: no cards, runtime not downloaded). Set once at start-up.
void set_graphics_source(std::shared_ptr<GraphicsSource> s);

// ---- the small windows: filled by the shell ----
struct WindowGeometry {
    double css_w = 0, css_h = 0;
    double dpi = 96;         // the window's DPI; 0 counts as 96
    int outer_w = 0, outer_h = 0;
    int frame_w = 0, frame_h = 0;
    bool shown = false;
};
struct BarGeometry {
    WindowGeometry window;
    bool mini = false;  // "mini pill" form
    struct Spot {
        int x = 0, y = 0;
        bool right = false;
    };
    std::optional<Spot> spot;
};
struct WindowProbes {
    std::function<std::optional<WindowGeometry>()> pill;
    std::function<std::optional<BarGeometry>()> bar;
    std::function<std::map<std::string, std::string>()> fonts;  // window label → font
};
void set_window_probes(WindowProbes p);

struct Monitor {
    int width = 0, height = 0;
    int scale_percent = 100;
    bool primary = false;
    int x = 0, y = 0;
};

// Everything the report is made from, gathered before it is written.
struct Inputs {
    std::string version;  // "0.7.8"
    std::string os_line;  // "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)"
    settings::Settings settings;
    std::optional<std::string> default_input;
    std::function<bool(std::string_view)> speech_ready;
    std::function<bool(std::string_view)> llm_ready;
    std::function<std::string(std::string_view)> speech_name;
    std::function<std::string(std::string_view)> llm_name;
    state::HotkeyStatus hotkeys;
    std::filesystem::path data_dir;
    GraphicsState graphics;
    std::vector<Card> cards;
    bool runtime_present = false;
    std::optional<std::string> loaded_runtime;
    std::vector<Monitor> monitors;
    int text_scale = 100;
    bool transparency = true;
    std::string webkit;  // "2.50.6" or "unknown (...)"
    std::map<std::string, std::string> fonts;
    std::optional<WindowGeometry> pill;
    std::optional<BarGeometry> bar;
};

// Writes the report.
std::string write(const Inputs& in);
// Gathers the inputs from the running program and writes the report.
std::string report(state::AppState& app);

// Masks credentials in one log line ("[redacted]").
std::string mask(std::string_view line);
// The last `n` lines of the log text (CRLF or LF; no empty line after a final LF), masked, each
// with "\n". Text that is not UTF-8 gives nothing.
std::string log_tail(std::string_view text, size_t n = 200);

// ---- system probes (Linux) ----
// "PRETTY_NAME (kernel R)" from an os-release file, else "Linux (unknown version)".
std::string os_line(const std::filesystem::path& os_release, std::string_view kernel_release);
std::string os_line();
int text_scale_percent();
bool transparency_on();
std::vector<Monitor> monitors();
std::string webkit_version();

}  // namespace mondrel::diagnostics
