#include "diagnostics/report.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "audio/devices.hpp"
#include "core/fs.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "llm/providers.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"

namespace mondrel::diagnostics {

namespace {

std::mutex g_probe_m;
std::shared_ptr<GraphicsSource> g_graphics;
WindowProbes g_windows;

// Key prefixes of the supported providers: Groq "gsk_", OpenAI / Anthropic / OpenRouter "sk-",
// ElevenLabs "sk_", Deepgram "dg_".
constexpr const char* kPattern =
    "(?:(?:gsk_|sk-|sk_|dg_|key=|token[ \\t=:]+|bearer\\s+)[A-Za-z0-9_.\\-]{6,}|[A-Za-z0-9_\\-]{32,})";

// Matched over bytes: a log line need not be UTF-8.
const Regex& redaction_pattern() {
    static const Regex re(kPattern, RegexOptions{.caseless = true, .utf = false});
    return re;
}

std::string one_decimal_gib(uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(1ULL << 30));
    return buf;
}

bool skipped(const Card& c) {
    if (c.software || c.vendor_id == 0x1414) return true;
    std::string lower;
    for (char ch : c.name) lower.push_back(static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch + 32 : ch));
    for (const char* s : {"basic render", "basic display", "remote display", "indirect display", "virtual display",
                          "mirror driver", "hyper-v", "llvmpipe", "softpipe"})
        if (lower.find(s) != std::string::npos) return true;
    return false;
}

long round_half_away(double v) { return std::lround(v); }

std::string geometry_text(const WindowGeometry& g) {
    const double dpi = g.dpi == 0 ? 96 : g.dpi;
    const long scale = std::lround(dpi / 96.0 * 100.0);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.0f×%.0f CSS px at %ld%% = %ld×%ld px (window %d×%d, frame %d×%d, %s", g.css_w,
                  g.css_h, scale, round_half_away(g.css_w * static_cast<double>(scale) / 100.0),
                  round_half_away(g.css_h * static_cast<double>(scale) / 100.0), g.outer_w, g.outer_h, g.frame_w,
                  g.frame_h, g.shown ? "shown" : "hidden");
    return buf;
}

std::string join(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

}  // namespace

void set_graphics_source(std::shared_ptr<GraphicsSource> s) {
    std::lock_guard lk(g_probe_m);
    g_graphics = std::move(s);
}

void set_window_probes(WindowProbes p) {
    std::lock_guard lk(g_probe_m);
    g_windows = std::move(p);
}

std::string mask(std::string_view line) {
    const Regex& re = redaction_pattern();
    if (!re.valid()) return std::string(line);
    std::string out;
    size_t pos = 0;
    while (pos <= line.size()) {
        auto m = re.match(line, pos);
        if (!m) break;  // no match, or the match limit: the rest stays as it is
        out.append(line.substr(pos, m->start - pos));
        out += "[redacted]";
        pos = m->end > m->start ? m->end : m->end + 1;
        if (m->end == m->start && m->start < line.size()) out.push_back(line[m->start]);
    }
    if (pos < line.size()) out.append(line.substr(pos));
    return out;
}

std::string log_tail(std::string_view text, size_t n) {
    if (!text::is_utf8(text)) return {};
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    size_t first = lines.size() > n ? lines.size() - n : 0;
    std::string out;
    for (size_t i = first; i < lines.size(); ++i) {
        out += mask(lines[i]);
        out += "\n";
    }
    return out;
}

std::string write(const Inputs& in) {
    const auto& s = in.settings;
    std::string out;
    out += "Quevra Voice " + in.version + "\n";
    out += in.os_line + "\n";
    std::string mic = s.audio.input_device ? *s.audio.input_device
                                           : (in.default_input ? *in.default_input : std::string("none found"));
    out += "Microphone: " + mic + "\n";

    std::vector<std::string> speech_ready;
    for (const char* id : {"groq", "deepgram", "openai", "elevenlabs"})
        if (in.speech_ready && in.speech_ready(id)) speech_ready.push_back(in.speech_name(id));
    out += "Speech: primary " + in.speech_name(s.speech.primary) + ", fallback " +
           (s.speech.fallback ? in.speech_name(*s.speech.fallback) : std::string("none")) + ", set up: " +
           (speech_ready.empty() ? std::string("none") : join(speech_ready, ", ")) + "\n";
    std::vector<std::string> llm_ready;
    for (const char* id : {"openrouter", "openai", "anthropic", "groq", "google"})
        if (in.llm_ready && in.llm_ready(id)) llm_ready.push_back(in.llm_name(id));
    out += "Language models set up: " + (llm_ready.empty() ? std::string("none") : join(llm_ready, ", ")) + "\n";

    std::vector<std::string> problems;
    for (const auto* e : {&in.hotkeys.dictate_error, &in.hotkeys.paste_last_error, &in.hotkeys.hands_free_error,
                          &in.hotkeys.record_error, &in.hotkeys.snip_error, &in.hotkeys.bar_error})
        if (*e) problems.push_back(**e);
    out += "Keys: dictate " + s.dictation.hotkey + ", hands-free " +
           (s.dictation.hands_free_hotkey ? *s.dictation.hands_free_hotkey : std::string("off")) + " (" +
           (problems.empty() ? std::string("registered") : join(problems, "; ")) + ")\n";
    out += std::string("Updates: ") + (s.updates.channel == settings::UpdateChannel::Dev ? "dev" : "stable") +
           " channel\n";
    out += std::string("Setup finished: ") + (s.onboarding.completed ? "true" : "false") + "\n";

    out += "\nLast 200 log lines:\n";
    auto log = fs::read_file(in.data_dir / "logs" / "mondrel.log");
    if (log.ok()) out += log_tail(log.value());
    out += "\n";

    out += "-- Graphics card --\n";
    out += std::string("Use graphics card: ") + (in.graphics.enabled ? "on" : "off") + "\n";
    bool any = false;
    for (const Card& c : in.cards) {
        if (skipped(c)) continue;
        any = true;
        std::string mem = (c.dedicated_bytes < (1ULL << 30) && c.unified) ? "shared memory"
                                                                          : one_decimal_gib(c.dedicated_bytes);
        out += "Card " + std::to_string(c.index) + ": " + c.name + " · " + mem;
        if (c.unified) out += " (+ " + one_decimal_gib(c.shared_bytes) + " borrowed, not used)";
        if (c.too_old) out += " · driver too old for GPU compute";
        if (c.driver) out += " · driver " + *c.driver;
        if (c.used) out += " · used";
        out += "\n";
    }
    if (!any) out += "Cards: none found\n";
    if (!in.runtime_present) {
        out += "Support: not downloaded\n";
    } else if (in.loaded_runtime) {
        out += "Support: downloaded, ONNX Runtime " + *in.loaded_runtime + " loaded\n";
    } else {
        out += "Support: downloaded (ONNX Runtime 1.24.4)\n";
    }
    if (in.graphics.last_failure) out += "Last failure: " + *in.graphics.last_failure + "\n";

    out += "\n-- Display --\n";
    for (size_t i = 0; i < in.monitors.size(); ++i) {
        const Monitor& m = in.monitors[i];
        out += "Monitor " + std::to_string(i + 1) + ": " + std::to_string(m.width) + "×" + std::to_string(m.height) +
               " at " + std::to_string(m.scale_percent) + "%" + (m.primary ? " (primary)" : "") + " at " +
               std::to_string(m.x) + "," + std::to_string(m.y) + "\n";
    }
    out += "Text size: " + std::to_string(in.text_scale) + "% · Transparency effects: " +
           (in.transparency ? "on" : "off") + "\n";
    out += "WebKitGTK: " + in.webkit + "\n";
    if (!in.fonts.empty()) {
        std::vector<std::string> f;
        for (const auto& [label, font] : in.fonts) f.push_back(label + " " + font);
        out += "Font: " + join(f, ", ") + "\n";
    }
    if (in.pill) {
        out += "Pill: " + geometry_text(*in.pill) + ")\n";
    } else {
        out += "Pill: not created\n";
    }
    if (in.bar) {
        out += "Recording bar: " + geometry_text(in.bar->window) + ", " + (in.bar->mini ? "mini pill" : "bar") + ")";
        if (in.bar->spot)
            out += " at " + std::to_string(in.bar->spot->x) + "," + std::to_string(in.bar->spot->y) + " (" +
                   (in.bar->spot->right ? "Right" : "Left") + " edge)";
        out += "\n";
    } else {
        out += "Recording bar: not created\n";
    }
    return out;
}

std::string report(state::AppState& app) {
    Inputs in;
    in.version = version();
    in.os_line = os_line();
    in.settings = app.settings();
    in.default_input = audio::capture::default_input_name();
    const auto speech_custom = in.settings.speech.custom;
    const auto llm_custom = in.settings.llm.custom;
    in.speech_ready = [speech_custom](std::string_view id) { return stt::is_ready(id, speech_custom); };
    in.speech_name = [speech_custom](std::string_view id) { return stt::provider_name(id, speech_custom); };
    in.llm_ready = [llm_custom](std::string_view id) { return llm::is_ready(id, llm_custom); };
    in.llm_name = [llm_custom](std::string_view id) { return llm::provider_name(id, llm_custom); };
    {
        auto& m = app.hotkeys();
        if (auto g = m.lock()) in.hotkeys = **g;  // a poisoned lock counts as registered
    }
    in.data_dir = app.data_dir();
    std::shared_ptr<GraphicsSource> gs;
    WindowProbes wp;
    {
        std::lock_guard lk(g_probe_m);
        gs = g_graphics;
        wp = g_windows;
    }
    if (gs) {
        in.graphics = gs->state();
        in.cards = gs->cards();
        in.runtime_present = gs->runtime_present();
        in.loaded_runtime = gs->loaded_runtime();
    }
    in.monitors = monitors();
    in.text_scale = text_scale_percent();
    in.transparency = transparency_on();
    in.webkit = webkit_version();
    if (wp.fonts) in.fonts = wp.fonts();
    if (wp.pill) in.pill = wp.pill();
    if (wp.bar) in.bar = wp.bar();
    return write(in);
}

}  // namespace mondrel::diagnostics
