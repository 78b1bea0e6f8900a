#include "local/gpu_state.hpp"

#include <utility>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "settings/settings.hpp"

namespace mondrel::local::gpu {

namespace {

constexpr const char* kTarget = "mondrel_lib::local::gpu";

using GpuState = CardState::Record;
using ListenerPtr = std::shared_ptr<const FailureListener>;

CardState& state() { return Installed<CardState>::get(); }

// A shared reference to the listener, taken under its lock and used after it.
ListenerPtr current_listener() {
    auto g = state().listener.lock();
    if (!g) return nullptr;
    return **g;
}

}  // namespace

std::string first_chars(std::string_view s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: part of the character before
        if (count == n) return std::string(s.substr(0, i));
        ++count;
    }
    return std::string(s);
}

void note_failure(const std::string& text) {
    const std::string clean = text::is_utf8(text) ? text : text::to_utf8_lossy(text);
    bool first = false;
    {
        std::lock_guard lk(state().m);
        GpuState& s = state().record;
        first = !s.failure.has_value();
        if (first) s.failure_unseen = true;
        s.failure = first_chars(clean, kFailureChars);
        s.cards.reset();  // the next list enumerates again
    }
    log::warn(kTarget, std::string("graphics card: ") + kUnavailableNotice + " (" +
                           first_chars(clean, kFailureLogChars) + ")");
    if (!first) return;
    if (ListenerPtr listener = current_listener(); listener && *listener) (*listener)();
}

uint64_t parse_luid(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return 0;
    uint64_t v = 0;
    for (char c : t) {
        int d = 0;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return 0;
        if (v > (UINT64_MAX >> 4)) return 0;
        v = (v << 4) | uint64_t(d);
    }
    return v;
}

CardChoice parse_card_choice(const settings::GpuCardChoice& choice) {
    return CardChoice{choice.name, parse_luid(choice.luid)};
}

void set_card(std::optional<CardChoice> choice) {
    std::lock_guard lk(state().m);
    GpuState& s = state().record;
    if (s.choice == choice) return;
    s.choice = std::move(choice);
    s.failure.reset();
    s.failure_unseen = false;
}

std::optional<CardChoice> card() {
    std::lock_guard lk(state().m);
    return state().record.choice;
}

void set_enabled(bool on) {
    std::lock_guard lk(state().m);
    GpuState& s = state().record;
    if (s.enabled != on) {
        s.failure.reset();
        s.failure_unseen = false;
    }
    s.enabled = on;
}

bool enabled() {
    std::lock_guard lk(state().m);
    return state().record.enabled;
}

std::optional<std::string> failure() {
    std::lock_guard lk(state().m);
    return state().record.failure;
}

std::string failed_reason(std::string_view failure_text) {
    return text::starts_with(failure_text, kBadResultPrefix) ? kBadResultNotice : kUnavailableNotice;
}

std::optional<std::string> fallback_notice() {
    std::lock_guard lk(state().m);
    if (!state().record.failure) return std::nullopt;
    return failed_reason(*state().record.failure);
}

std::optional<std::vector<platform::GpuCard>> cached_cards(Clock::SteadyPoint now, std::chrono::seconds ttl) {
    std::lock_guard lk(state().m);
    const GpuState& s = state().record;
    if (!s.cards) return std::nullopt;
    if (now < s.cards_at || now - s.cards_at < ttl) return s.cards;
    return std::nullopt;
}

void store_cards(std::vector<platform::GpuCard> cards, Clock::SteadyPoint at) {
    std::lock_guard lk(state().m);
    state().record.cards = std::move(cards);
    state().record.cards_at = at;
}

void drop_cards() {
    std::lock_guard lk(state().m);
    state().record.cards.reset();
}

StateView view() {
    std::lock_guard lk(state().m);
    const GpuState& s = state().record;
    return StateView{s.choice, s.failure, s.enabled};
}

bool take_failure_unseen() {
    std::lock_guard lk(state().m);
    return std::exchange(state().record.failure_unseen, false);
}

bool set_failure_listener(FailureListener listener) {
    ListenerPtr incoming = std::make_shared<const FailureListener>(std::move(listener));
    ListenerPtr earlier;  // released after the lock
    {
        auto g = state().listener.lock();
        if (!g) return false;
        earlier = std::exchange(**g, std::move(incoming));
    }
    return true;
}

}  // namespace mondrel::local::gpu
