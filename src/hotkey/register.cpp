#include "hotkey/register.hpp"

#include <array>

#include "core/log.hpp"

namespace mondrel::lib {

namespace {

constexpr const char* kTarget = "mondrel_lib";
enum Slot { Dictate = 0, PasteLast = 1, HandsFree = 2, Record = 3, Snip = 4, Bar = 5 };

std::optional<std::string> wanted(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace

PlannedKeys plan_hotkeys(const settings::Settings& s, bool paused) {
    std::array<std::optional<std::string>, 6> texts;
    texts[Dictate] = wanted(s.dictation.hotkey);
    texts[PasteLast] = wanted(s.dictation.paste_last_hotkey);
    if (s.dictation.hands_free == settings::HandsFreeMode::Key) texts[HandsFree] = wanted(s.dictation.hands_free_hotkey);
    texts[Record] = wanted(s.notes.hotkey);
    texts[Snip] = wanted(s.notes.snip_hotkey);
    texts[Bar] = wanted(s.notes.bar_hotkey);

    PlannedKeys plan;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i]) continue;
        auto key = hotkey::parse(*texts[i], i == Record ? hotkey::Purpose::Record : hotkey::Purpose::Other);
        if (!key) {
            plan.parse_errors[i] = key.error().message;
            continue;
        }
        const bool dictation_key = i == Dictate || i == PasteLast || i == HandsFree;
        if (paused && dictation_key) continue;
        plan.request[i] = std::move(*key);
    }
    return plan;
}

state::HotkeyStatus register_hotkeys(const settings::Settings& s, const HotkeyRegistration& with) {
    if (!with.handle) return {};
    PlannedKeys plan = plan_hotkeys(s, with.paused);
    const hotkey::RegistrationReply reply = hotkey::request_registration(*with.handle, plan.request, with.reply_limit);
    hotkey::RegistrationReply merged;
    for (size_t i = 0; i < merged.size(); ++i) merged[i] = plan.parse_errors[i] ? plan.parse_errors[i] : reply[i];
    const state::HotkeyStatus status = hotkey::status_from_reply(merged);

    auto warn = [](const std::optional<std::string>& e, const char* what) {
        if (e) log::warn(kTarget, std::string(what) + *e);
    };
    warn(status.bar_error, "recording bar key not registered: ");
    warn(status.record_error, "notes record key not registered: ");
    warn(status.dictate_error, "dictation key not registered: ");
    warn(status.paste_last_error, "paste-last key not registered: ");
    warn(status.hands_free_error, "hands-free key not registered: ");
    if (plan.request[Dictate] && !status.dictate_error)
        log::info(kTarget, "dictation key registered: " + s.dictation.hotkey);

    if (status.dictate_error && with.pill_error) with.pill_error(*status.dictate_error);
    if (with.store) *with.store->lock_or_die() = status;
    if (with.emit) with.emit(hotkey::status_json(status));
    return status;
}

state::HotkeyStatus register_hotkeys(state::AppState& app, bool paused, std::function<void(const std::string&)> pill_error,
                                     std::function<void(const json::OJson&)> emit) {
    const settings::Settings s = app.settings();
    HotkeyRegistration with;
    with.handle = hotkey::control_handle();
    with.paused = paused;
    with.store = &app.hotkeys();
    with.pill_error = std::move(pill_error);
    with.emit = std::move(emit);
    return register_hotkeys(s, with);
}

}  // namespace mondrel::lib
