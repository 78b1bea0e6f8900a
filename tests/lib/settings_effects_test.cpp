#include "lib/settings_effects.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "testkit/fake_ports.hpp"

using namespace mondrel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Ports whose every member writes what it was asked into one list; threads run at once.
struct Recorder {
    std::vector<std::string> calls;
    bool notes_up = true;
    testkit::FakePorts fake;
    const ports::Ports& ports() {
        auto& h = fake.on;
        h.set_card = [this](std::optional<local::gpu::CardChoice> c) {
            calls.push_back(c ? "card " + std::to_string(c->luid) + " " + c->name : "card none");
        };
        h.set_enabled = [this](bool on) { calls.push_back(on ? "gpu allowed" : "gpu not allowed"); };
        h.drop_card_engines = [this] { calls.push_back("drop card engines"); };
        h.emit = [this](const std::string& name, const json::Json& p) {
            calls.push_back("emit " + name + (p.is_null() ? "" : " with payload"));
        };
        h.model_known = [](const std::string& id) { return id == "parakeet-v2"; };
        h.warm_up = [this](const std::string& id, const std::optional<std::string>& lang) {
            calls.push_back("warm " + id + (lang ? " " + *lang : " auto"));
        };
        h.set_autostart = [this](bool on) { calls.push_back(on ? "autostart on" : "autostart off"); };
        h.check_for_update = [this] { calls.push_back("update check"); };
        h.reregister_hotkeys = [this](const settings::Settings&) { calls.push_back("hotkeys"); };
        h.notes_audio_pass = [this]() -> std::function<void()> {
            if (!notes_up) return {};
            return [this] { calls.push_back("notes pass"); };
        };
        h.dictation_cleanup = [this](const settings::Recordings& r) {
            calls.push_back("dictation clean-up " + std::to_string(r.keep_days));
        };
        h.configure_mic = [this](const std::optional<std::string>& dev, bool keep) {
            calls.push_back("configure " + dev.value_or("default") + (keep ? " keep" : " release"));
        };
        h.pill_hide = [this] { calls.push_back("pill"); };
        h.refresh_tray = [this] { calls.push_back("tray"); };
        h.spawn = [this](const std::string& name, std::function<void()> body) {
            calls.push_back("thread " + name);
            body();
        };
        return fake.ports();
    }
};

struct Case {
    const char* name;
    std::function<void(settings::Settings&)> change;
    std::vector<std::string> effects;  // before the final tray refresh
};

}  // namespace

TEST(ApplySettings, EachChangedFieldHasItsEffectsThenOneTrayRefresh) {
    const std::vector<Case> cases = {
        {"no change", [](settings::Settings&) {}, {}},
        {"card to none",
         [](settings::Settings& s) { s.speech.gpu_card.reset(); },
         {"card none", "drop card engines", "emit local-models-changed"}},
        {"card picked",
         [](settings::Settings& s) { s.speech.gpu_card = settings::GpuCardChoice{"1F", "Card B"}; },
         {"card 31 Card B", "drop card engines", "emit local-models-changed"}},
        {"card with a bad luid",
         [](settings::Settings& s) { s.speech.gpu_card = settings::GpuCardChoice{"0x1f", "Card C"}; },
         {"card 0 Card C", "drop card engines", "emit local-models-changed"}},
        {"gpu off", [](settings::Settings& s) { s.speech.use_gpu = false; },
         {"gpu not allowed", "drop card engines", "emit local-models-changed"}},
        {"primary local model, auto language",
         [](settings::Settings& s) {
             s.speech.primary = "local:parakeet-v2";
             s.dictation.language = "auto";
         },
         {"warm parakeet-v2 auto"}},
        {"primary local model, fixed language",
         [](settings::Settings& s) {
             s.speech.primary = "local:parakeet-v2";
             s.dictation.language = "de";
         },
         {"warm parakeet-v2 de"}},
        {"primary unknown local model", [](settings::Settings& s) { s.speech.primary = "local:nope"; }, {}},
        {"primary bare local prefix", [](settings::Settings& s) { s.speech.primary = "local:"; }, {}},
        {"primary cloud", [](settings::Settings& s) { s.speech.primary = "openai"; }, {}},
        {"sign-in start off", [](settings::Settings& s) { s.general.start_with_windows = false; },
         {"autostart off"}},
        {"channel", [](settings::Settings& s) { s.updates.channel = settings::UpdateChannel::Dev; },
         {"update check"}},
        {"dictation hotkey", [](settings::Settings& s) { s.dictation.hotkey = "Ctrl+Alt+D"; }, {"hotkeys"}},
        {"paste-last hotkey cleared", [](settings::Settings& s) { s.dictation.paste_last_hotkey.reset(); },
         {"hotkeys"}},
        {"hands-free mode", [](settings::Settings& s) { s.dictation.hands_free = settings::HandsFreeMode::Tap; },
         {"hotkeys"}},
        {"hands-free hotkey", [](settings::Settings& s) { s.dictation.hands_free_hotkey = "F9"; }, {"hotkeys"}},
        {"record hotkey", [](settings::Settings& s) { s.notes.hotkey = "F8"; }, {"hotkeys"}},
        {"snip hotkey", [](settings::Settings& s) { s.notes.snip_hotkey = "F7"; }, {"hotkeys"}},
        {"bar hotkey", [](settings::Settings& s) { s.notes.bar_hotkey.reset(); }, {"hotkeys"}},
        {"notes keep days", [](settings::Settings& s) { s.recordings.notes_keep_days = 3; },
         {"thread mondrel-notes-audio", "notes pass"}},
        {"recordings folder", [](settings::Settings& s) { s.recordings.folder = "/srv/audio"; },
         {"thread mondrel-notes-audio", "notes pass", "thread mondrel-recordings-pass", "dictation clean-up 7"}},
        {"keep days", [](settings::Settings& s) { s.recordings.keep_days = 2; },
         {"thread mondrel-recordings-pass", "dictation clean-up 2"}},
        {"input device", [](settings::Settings& s) { s.audio.input_device = "mica"; }, {"configure mica release"}},
        {"keep mic ready", [](settings::Settings& s) { s.audio.keep_mic_ready = true; },
         {"configure default keep"}},
        {"both pill fields",
         [](settings::Settings& s) {
             s.general.show_idle_pill = !s.general.show_idle_pill;
             s.general.pill_position = settings::PillPosition::Top;
         },
         {"pill"}},
        {"pill position", [](settings::Settings& s) { s.general.pill_position = settings::PillPosition::Top; },
         {"pill"}},
    };
    settings::Settings before;
    before.speech.gpu_card = settings::GpuCardChoice{"0x0000000000012345", "Card A"};
    before.speech.use_gpu = true;
    before.general.start_with_windows = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        settings::Settings after = before;
        c.change(after);
        lib::apply_settings(r.ports(), before, after);
        auto want = c.effects;
        want.push_back("tray");
        EXPECT_THAT(r.calls, ElementsAreArray(want));
    }
}

TEST(ApplySettings, SwitchingTheCardOnKeepsTheCardEngines) {
    Recorder r;
    settings::Settings before, after;
    before.speech.use_gpu = false;
    after.speech.use_gpu = true;
    log::Capture logs;
    lib::apply_settings(r.ports(), before, after);
    EXPECT_THAT(r.calls, ElementsAre("gpu allowed", "emit local-models-changed", "tray"));
    EXPECT_TRUE(logs.contains("use graphics card: on"));
}

TEST(ApplySettings, LogsTheCardAndTheChannel) {
    Recorder r;
    settings::Settings before, after;
    before.speech.gpu_card = settings::GpuCardChoice{"1", "A"};
    after.updates.channel = before.updates.channel == settings::UpdateChannel::Dev ? settings::UpdateChannel::Stable
                                                                                   : settings::UpdateChannel::Dev;
    log::Capture logs;
    lib::apply_settings(r.ports(), before, after);
    bool card = false, channel = false;
    for (const auto& l : logs.lines()) {
        if (l.target != "mondrel_lib") continue;
        card = card || (l.message == "graphics card picked" && l.level == log::Level::Info);
        channel = channel || l.message == (after.updates.channel == settings::UpdateChannel::Dev
                                               ? "update channel set to dev"
                                               : "update channel set to stable");
    }
    EXPECT_TRUE(card);
    EXPECT_TRUE(channel);
}

TEST(ApplySettings, NotesPassWaitsForTheNotesEngine) {
    Recorder r;
    r.notes_up = false;
    settings::Settings before, after;
    after.recordings.folder = "/srv/audio";
    lib::apply_settings(r.ports(), before, after);
    EXPECT_THAT(r.calls, ElementsAre("thread mondrel-recordings-pass", "dictation clean-up 7", "tray"));
}

TEST(ApplySettings, NullPortMembersAreSkippedWithADebugLine) {
    ports::Ports empty;
    settings::Settings before, after;
    after.dictation.hotkey = "F2";
    log::Capture logs;
    lib::apply_settings(empty, before, after);
    EXPECT_TRUE(logs.contains("reregister_hotkeys: not built yet"));
    EXPECT_TRUE(logs.contains("refresh_tray: not built yet"));
}
