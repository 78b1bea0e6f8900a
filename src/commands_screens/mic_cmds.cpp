// The microphone from the settings screens: the devices and the default one, the mute state of
// the chosen one, the live level meter, and the programs that hold a microphone now.
#include <cmath>
#include <filesystem>
#include <map>

#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/mute.hpp"
#include "commands/contract.hpp"
#include "commands_screens/screens.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "dictation/engine.hpp"
#include "platform/meeting_apps.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

constexpr std::string_view kDesktopPrefix = "NonPackaged\\";

// This program's file name, lower-cased; "" when it can't be read.
std::string own_name() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return text::to_lower(text::to_utf8_lossy(exe.filename().string()));
}

}  // namespace

std::vector<MicApp> mic_apps(const std::vector<std::pair<std::string, bool>>& entries, const std::string& own) {
    std::vector<MicApp> out;
    for (const auto& [path, holds] : entries) {
        if (!holds) continue;
        const size_t cut = path.find_last_of("#\\");
        const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
        const std::string lower = text::to_lower(last);
        MicApp app;
        // Every capture stream of the sound server is a desktop program's entry, whatever its
        // file name ends with. Such files carry no description, so the name is the file name.
        if (path.compare(0, kDesktopPrefix.size(), kDesktopPrefix) == 0 || ends_with(lower, ".exe")) {
            app.exe = lower;
            std::string name = lower;
            while (ends_with(name, ".exe")) name.resize(name.size() - 4);
            app.name = name;
        } else {
            const size_t slash = path.rfind('\\');
            app.exe = slash == std::string::npos ? path : path.substr(slash + 1);
            std::string name = app.exe.substr(0, app.exe.find('_'));
            if (const size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
            app.name = name;
        }
        if (!own.empty() && app.exe == own) continue;
        bool seen = false;
        for (const auto& o : out) seen = seen || o.exe == app.exe;
        if (seen) continue;
        if (auto kind = platform::meeting_app_kind(path, {})) app.covered_by = platform::app_kind_label(*kind);
        out.push_back(std::move(app));
    }
    return out;
}

std::string level_json(float level) {
    if (!std::isfinite(level)) return "null";
    return json::format_f32(level);
}

namespace detail {

void register_mic(Dispatcher& d) {
    d.set_handler("notes_mic_apps", [](Call&) -> Answer {
        json::OJson list = json::OJson::array();
        for (const auto& a : mic_apps(platform::mic_in_use(), own_name())) {
            json::OJson o = json::OJson::object();
            o["exe"] = a.exe;
            o["name"] = a.name;
            o["covered_by"] = a.covered_by ? json::OJson(*a.covered_by) : json::OJson(nullptr);
            list.push_back(std::move(o));
        }
        return Answer::value_text(json::write(list));
    });
    d.set_handler("list_inputs", [](Call&) -> Answer {
        json::OJson out = json::OJson::object();
        const auto def = audio::capture::default_input_name();
        out["default_name"] = def ? json::OJson(*def) : json::OJson(nullptr);
        json::OJson devices = json::OJson::array();
        for (const auto& dev : audio::capture::list_inputs()) {
            json::OJson o = json::OJson::object();
            o["id"] = dev.id;
            o["name"] = dev.name;
            devices.push_back(std::move(o));
        }
        out["devices"] = std::move(devices);
        return Answer::value_text(json::write(out));
    });
    d.set_handler("mic_muted", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        const auto device = st->settings().audio.input_device;
        switch (audio::mute::check_muted(device)) {
            case audio::mute::kMuted: return Answer::value_text("true");
            case audio::mute::kUnmuted: return Answer::value_text("false");
            default: return Answer::null();
        }
    });
    d.set_handler("mic_monitor", [](Call& c, const args::MicMonitor& a) -> Answer {
        const auto& [on] = a;
        TRY(auto st, c.state());
        const auto device = st->settings().audio.input_device;
        if (auto engine = st->dictation_engine(); engine && (*engine)->audio_tx)
            (void)(*engine)->audio_tx->send(audio::capture::Monitor{device, on});
        return Answer::null();
    });
    d.set_handler("mic_level", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        float level = 0.0f;
        if (auto engine = st->dictation_engine(); engine && (*engine)->level) level = (*engine)->level->load();
        return Answer::value_text(level_json(level));
    });
}

}  // namespace detail
}  // namespace mondrel::commands
