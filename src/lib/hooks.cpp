#include "lib/hooks.hpp"

#include <charconv>

#include "core/log.hpp"

namespace mondrel::lib {

namespace {
constexpr const char* kTarget = "mondrel_lib";

void spawn(const Hooks& h, const std::string& name, std::function<void()> body) {
    if (h.spawn) {
        h.spawn(name, std::move(body));
        return;
    }
    // Without the program's thread owner (a table made by hand) the pass runs here.
    body();
}
}  // namespace

std::vector<std::string> empty_slots(const Hooks& h) {
    std::vector<std::string> out;
    auto slot = [&out](const char* name, bool filled) {
        if (!filled) out.emplace_back(name);
    };
    slot("pill_set_state", bool(h.pill_set_state));
    slot("pill_hide", bool(h.pill_hide));
    slot("pill_exists", bool(h.pill_exists));
    slot("pill_visible", bool(h.pill_visible));
    slot("pill_place", bool(h.pill_place));
    slot("pill_demo", bool(h.pill_demo));
    slot("pill_window_id", bool(h.pill_window_id));
    slot("pill_store_size", bool(h.pill_store_size));
    slot("pill_notice", bool(h.pill_notice));
    slot("recbar_state", bool(h.recbar_state));
    slot("recbar_place", bool(h.recbar_place));
    slot("recbar_show", bool(h.recbar_show));
    slot("live_dock", bool(h.live_dock));
    slot("live_window", bool(h.live_window));
    slot("notes_worker_start", bool(h.notes_worker_start));
    slot("window_titles", bool(h.window_titles));
    slot("updater_start", bool(h.updater_start));
    slot("update_ready", bool(h.update_ready));
    slot("install_update", bool(h.install_update));
    slot("open_link", bool(h.open_link));
    slot("setup_skip", bool(h.setup_skip));
    slot("setup_restart", bool(h.setup_restart));
    slot("milestone", bool(h.milestone));
    slot("poke_search", bool(h.poke_search));
    slot("index_thread", bool(h.index_thread));
    slot("refresh_tray", bool(h.refresh_tray));
    slot("native_windows", bool(h.native_windows));
    slot("title_ticker", bool(h.title_ticker));
    slot("cleanup_thread", bool(h.cleanup_thread));
    slot("handoff_drill", bool(h.handoff_drill));
    slot("set_autostart", bool(h.set_autostart));
    slot("record_key", bool(h.record_key));
    slot("recording_note_id", bool(h.recording_note_id));
    slot("toggle_bar", bool(h.toggle_bar));
    slot("run_on_main", bool(h.run_on_main));
    slot("run_keys", bool(h.run_keys));
    slot("process_takes", bool(h.process_takes));
    slot("keep_warm", bool(h.keep_warm));
    slot("settings", bool(h.settings));
    slot("set_card", bool(h.set_card));
    slot("set_enabled", bool(h.set_enabled));
    slot("drop_card_engines", bool(h.drop_card_engines));
    slot("emit", bool(h.emit));
    slot("model_known", bool(h.model_known));
    slot("warm_up", bool(h.warm_up));
    slot("check_for_update", bool(h.check_for_update));
    slot("reregister_hotkeys", bool(h.reregister_hotkeys));
    slot("notes_audio_pass", bool(h.notes_audio_pass));
    slot("dictation_cleanup", bool(h.dictation_cleanup));
    slot("configure_mic", bool(h.configure_mic));
    slot("recording_state", bool(h.recording_state));
    slot("post_indicator", bool(h.post_indicator));
    slot("insert_text", bool(h.insert_text));
    slot("spawn", bool(h.spawn));
    return out;
}

void not_built(const char* name) { log::debug(kTarget, std::string(name) + ": not built yet"); }

void apply_settings(const Hooks& h, const settings::Settings& before, const settings::Settings& after) {
    const auto& sp0 = before.speech;
    const auto& sp1 = after.speech;

    if (sp0.gpu_card != sp1.gpu_card) {
        std::optional<local::gpu::CardChoice> card;
        if (sp1.gpu_card) card = local::gpu::parse_card_choice(*sp1.gpu_card);
        call_slot("set_card", h.set_card, card);
        call_slot("drop_card_engines", h.drop_card_engines);
        log::info(kTarget, "graphics card picked");
        call_slot("emit", h.emit, std::string("local-models-changed"), json::Json());
    }

    if (sp0.use_gpu != sp1.use_gpu) {
        call_slot("set_enabled", h.set_enabled, sp1.use_gpu);
        if (!sp1.use_gpu) call_slot("drop_card_engines", h.drop_card_engines);
        log::info(kTarget, std::string("use graphics card: ") + (sp1.use_gpu ? "on" : "off"));
        call_slot("emit", h.emit, std::string("local-models-changed"), json::Json());
    }

    if (sp0.primary != sp1.primary && sp1.primary.size() > 5 && sp1.primary.rfind("local:", 0) == 0) {
        std::string id = sp1.primary.substr(6);
        if (h.model_known ? h.model_known(id) : (not_built("model_known"), false)) {
            std::optional<std::string> language;
            if (after.dictation.language != "auto") language = after.dictation.language;
            call_slot("warm_up", h.warm_up, id, language);
        }
    }

    if (before.general.start_with_windows != after.general.start_with_windows)
        call_slot("set_autostart", h.set_autostart, after.general.start_with_windows);

    if (before.updates.channel != after.updates.channel) {
        log::info(kTarget, std::string("update channel set to ") +
                               (after.updates.channel == settings::UpdateChannel::Dev ? "dev" : "stable"));
        call_slot("check_for_update", h.check_for_update);
    }

    const auto& d0 = before.dictation;
    const auto& d1 = after.dictation;
    const auto& n0 = before.notes;
    const auto& n1 = after.notes;
    if (d0.hotkey != d1.hotkey || d0.paste_last_hotkey != d1.paste_last_hotkey || d0.hands_free != d1.hands_free ||
        d0.hands_free_hotkey != d1.hands_free_hotkey || n0.hotkey != n1.hotkey || n0.snip_hotkey != n1.snip_hotkey ||
        n0.bar_hotkey != n1.bar_hotkey)
        call_slot("reregister_hotkeys", h.reregister_hotkeys, after);

    const auto& r0 = before.recordings;
    const auto& r1 = after.recordings;
    if (r0.notes_keep_days != r1.notes_keep_days || r0.folder != r1.folder) {
        if (!h.notes_audio_pass) {
            not_built("notes_audio_pass");
        } else if (auto pass = h.notes_audio_pass()) {
            spawn(h, "mondrel-notes-audio", std::move(pass));
        }
    }

    if (before.audio.keep_mic_ready != after.audio.keep_mic_ready ||
        before.audio.input_device != after.audio.input_device)
        call_slot("configure_mic", h.configure_mic, after.audio.input_device, after.audio.keep_mic_ready);

    if (before.general.show_idle_pill != after.general.show_idle_pill ||
        before.general.pill_position != after.general.pill_position)
        call_slot("pill_hide", h.pill_hide);

    if (r0.keep_days != r1.keep_days || r0.folder != r1.folder) {
        if (!h.dictation_cleanup) {
            not_built("dictation_cleanup");
        } else {
            auto cleanup = h.dictation_cleanup;
            settings::Recordings rec = r1;
            spawn(h, "mondrel-recordings-pass", [cleanup, rec] { cleanup(rec); });
        }
    }

    call_slot("refresh_tray", h.refresh_tray);
}

}  // namespace mondrel::lib
