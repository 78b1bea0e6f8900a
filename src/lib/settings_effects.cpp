#include "lib/settings_effects.hpp"

#include <charconv>

#include "core/log.hpp"

namespace mondrel::lib {

namespace {
constexpr const char* kTarget = "mondrel_lib";
}  // namespace

void apply_settings(const ports::Ports& p, const settings::Settings& before, const settings::Settings& after) {
    const auto& sp0 = before.speech;
    const auto& sp1 = after.speech;

    if (sp0.gpu_card != sp1.gpu_card) {
        std::optional<local::gpu::CardChoice> card;
        if (sp1.gpu_card) card = local::gpu::parse_card_choice(*sp1.gpu_card);
        p.local_speech->set_card(card);
        p.local_speech->drop_card_engines();
        log::info(kTarget, "graphics card picked");
        p.engines->emit("local-models-changed", json::Json());
    }

    if (sp0.use_gpu != sp1.use_gpu) {
        p.local_speech->set_enabled(sp1.use_gpu);
        if (!sp1.use_gpu) p.local_speech->drop_card_engines();
        log::info(kTarget, std::string("use graphics card: ") + (sp1.use_gpu ? "on" : "off"));
        p.engines->emit("local-models-changed", json::Json());
    }

    if (sp0.primary != sp1.primary && sp1.primary.size() > 5 && sp1.primary.rfind("local:", 0) == 0) {
        std::string id = sp1.primary.substr(6);
        if (p.local_speech->model_known(id)) {
            std::optional<std::string> language;
            if (after.dictation.language != "auto") language = after.dictation.language;
            p.local_speech->warm_up(id, language);
        }
    }

    if (before.general.start_with_windows != after.general.start_with_windows)
        p.engines->set_autostart(after.general.start_with_windows);

    if (before.updates.channel != after.updates.channel) {
        log::info(kTarget, std::string("update channel set to ") +
                               (after.updates.channel == settings::UpdateChannel::Dev ? "dev" : "stable"));
        p.updater->check_for_update();
    }

    const auto& d0 = before.dictation;
    const auto& d1 = after.dictation;
    const auto& n0 = before.notes;
    const auto& n1 = after.notes;
    if (d0.hotkey != d1.hotkey || d0.paste_last_hotkey != d1.paste_last_hotkey || d0.hands_free != d1.hands_free ||
        d0.hands_free_hotkey != d1.hands_free_hotkey || n0.hotkey != n1.hotkey || n0.snip_hotkey != n1.snip_hotkey ||
        n0.bar_hotkey != n1.bar_hotkey)
        p.engines->reregister_hotkeys(after);

    const auto& r0 = before.recordings;
    const auto& r1 = after.recordings;
    if (r0.notes_keep_days != r1.notes_keep_days || r0.folder != r1.folder) {
        if (auto pass = p.engines->notes_audio_pass()) p.program->spawn("mondrel-notes-audio", std::move(pass));
    }

    if (before.audio.keep_mic_ready != after.audio.keep_mic_ready ||
        before.audio.input_device != after.audio.input_device)
        p.engines->configure_mic(after.audio.input_device, after.audio.keep_mic_ready);

    if (before.general.show_idle_pill != after.general.show_idle_pill ||
        before.general.pill_position != after.general.pill_position)
        p.pill->pill_hide();

    if (r0.keep_days != r1.keep_days || r0.folder != r1.folder) {
        ports::EnginesPort* engines = p.engines;
        p.program->spawn("mondrel-recordings-pass", [engines, rec = r1] { engines->dictation_cleanup(rec); });
    }

    p.tray->refresh_tray();
}

}  // namespace mondrel::lib
