// The Transcribe page's player in the desktop window: the embedded pages in the GTK shell under
// a private X server, a history row whose take (written by the program's Opus encoder) plays
// through WebKit's GStreamer into a private PulseAudio server after a real click on its button.
#include <gtest/gtest.h>

#include <cmath>

#include "appconfig/app_context.hpp"
#include "audio/opus.hpp"
#include "audio/pulse_daemon.hpp"
#include "commands/dispatcher.hpp"
#include "commands/info.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "history/rows.hpp"
#include "settings/settings.hpp"
#include "shell/events.hpp"
#include "shell_gtk/gtk_shell.hpp"
#include "shell/xvfb_kit.hpp"
#include "ui_assets/assets.hpp"

using namespace mondrel;
using namespace mondrel::desktoptest;

namespace {

std::vector<uint8_t> tone_take(double seconds) {
    std::vector<float> samples(static_cast<size_t>(16000 * seconds));
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * k / 16000.0));
    auto take = audio::opus::encode_take(samples);
    EXPECT_TRUE(take) << (take ? "" : take.error().message);
    return take ? *take : std::vector<uint8_t>{};
}

}  // namespace

TEST(TranscribePlayback, ARowsTakePlaysIntoTheSoundServer) {
    Xvfb x;
    ASSERT_TRUE(x.ok());
    testaudio::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.start_error();

    shell::Events events;
    commands::Env env;
    env.events = &events;
    env.data_dir = "/tmp/qvr-playback-test";
    env.state_registered = true;
    commands::Dispatcher d(env);
    commands::register_info_commands(d);
    settings::Settings s = settings::Settings::defaults();
    s.onboarding.completed = true;
    const std::string settings_json = s.to_json();
    d.set_handler("get_settings", [&](commands::Call&) { return commands::Answer::value_text(settings_json); });
    history::HistoryRow row;
    row.id = 1;
    row.created_at = "2026-12-16T10:00:00+00:00";
    row.text = "A take with its audio.";
    row.provider = "groq";
    row.model = "whisper-large-v3";
    row.inserted_via = "paste";
    row.status = "ok";
    row.total_ms = 900;
    json::OJson listed = json::OJson::array({history::serialize(row)});
    listed[0]["has_audio"] = true;
    d.set_handler("history_list", [&](commands::Call&) { return commands::Answer::value_text(json::write(listed)); });
    d.set_handler("history_stats", [](commands::Call&) {
        return commands::Answer::value_text(R"({"today":1,"typical_ms":900,"words_this_week":5})");
    });
    const std::vector<uint8_t> take = tone_take(3.0);
    std::atomic<int> audio_calls{0};
    d.set_handler("history_audio", [&](commands::Call&) {
        ++audio_calls;
        return commands::Answer::raw(commands::Bytes(take.begin(), take.end()));
    });

    shell::ShellOptions o;
    o.dispatcher = &d;
    o.events = &events;
    o.pages = [](const std::string& path) { return ui_assets::serve(ui_assets::embedded(), lib::kContentSecurityPolicy, path); };
    auto started = shell::GtkShell::start(o);
    ASSERT_TRUE(started) << started.error().message;
    auto gtk = std::move(*started);
    env.windows = gtk.get();
    ASSERT_TRUE(gtk->open({"main", "index.html", "Quevra Voice", 1280, 820}));
    ASSERT_TRUE(gtk->pump_until([&] { return gtk->loaded("main"); }, 20000));

    auto js = [&](const std::string& body) {
        auto r = gtk->run_script("main", body);
        return r ? *r : std::string("error: ") + r.error().message;
    };
    gtk->show("main");
    std::optional<WinInfo> win;
    ASSERT_TRUE(gtk->pump_until(
        [&] {
            win = window_titled("Quevra Voice");
            return win && win->mapped;
        },
        10000));
    // Open the Transcribe page and find the row's play button.
    ASSERT_TRUE(gtk->pump_until(
        [&] { return js("const b = [...document.querySelectorAll('nav button')].find((e) => (e.getAttribute('aria-label') || e.textContent.trim()) === 'Transcribe'); "
                        "if (!b) return false; b.click(); return true;") == "true"; },
        20000))
        << js("return [document.body.innerText.slice(0, 300), await __QVR_SHELL__.invoke('app_info', {}).catch(String), "
              "await __QVR_SHELL__.invoke('get_settings', {}).then(() => 'settings', String)];");
    std::string rect;
    ASSERT_TRUE(gtk->pump_until(
        [&] {
            rect = js("const b = document.querySelector('[data-row=\"1\"] button[aria-label=\"Play recording\"]'); "
                      "if (!b) return null; const r = b.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
            return rect.rfind('[', 0) == 0;
        },
        20000))
        << rect;
    auto at = json::parse(rect);
    ASSERT_TRUE(at && at->is_array());

    // A real click (the page's user gesture) on the button.
    auto click = proc::run({"xdotool", "mousemove", "--window", std::to_string(win->id), std::to_string((*at)[0].get<int>()),
                            std::to_string((*at)[1].get<int>()), "click", "1"});
    ASSERT_TRUE(click && click->exit_code == 0);

    // The page shows the row playing and the sound server gets a stream from this process.
    std::string inputs;
    EXPECT_TRUE(gtk->pump_until(
        [&] {
            inputs = pulse.pactl({"list", "short", "sink-inputs"}).out;
            return !inputs.empty();
        },
        20000))
        << "no sink input; the page says "
        << js("return document.querySelector('[data-row=\"1\"] [data-testid=time]')?.textContent;");
    EXPECT_EQ(audio_calls.load(), 1);
    EXPECT_EQ(js("return !!document.querySelector('[data-row=\"1\"] button[aria-label=\"Stop\"]');"), "true");
    gtk.reset();
}
