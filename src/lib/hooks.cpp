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
