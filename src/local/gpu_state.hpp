#pragma once
// The graphics-card state of this run: whether the user allows the card, the chosen card, the
// text of the latest card failure, the "not yet shown" flag the dictation flow takes, and the
// listener told of the first failure. The record sits behind the graphics-card state lock; the
// listener has a lock of its own, and the two are never held together.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "platform_gpu/gpu_enumerator.hpp"

namespace mondrel::settings {
struct GpuCardChoice;
}

namespace mondrel::local::gpu {

// The chosen card as the process keeps it.
struct CardChoice {
    std::string name;
    uint64_t luid = 0;
    bool operator==(const CardChoice&) const = default;
};

// The settings' card choice: the name copied, the luid read as hexadecimal digits with one
// optional leading "+" (no "0x"); empty text, any other character or an overflow gives 0.
CardChoice parse_card_choice(const settings::GpuCardChoice& choice);
uint64_t parse_luid(std::string_view text);

// Stores the chosen card (none: automatic choice); a different choice clears the failure record.
void set_card(std::optional<CardChoice> choice);
std::optional<CardChoice> card();
// Stores whether the graphics card may be used (initially allowed); a change clears the failure
// record.
void set_enabled(bool on);
bool enabled();

inline constexpr const char* kUnavailableNotice = "Graphics card unavailable, used the processor";
inline constexpr const char* kBadResultNotice = "Graphics card gave a bad result, used the processor";
// Card errors that mean implausible output start with this.
inline constexpr std::string_view kBadResultPrefix = "bad result: ";
// How much of a failure text is kept, and how much of it the warning line shows (characters).
inline constexpr size_t kFailureChars = 300;
inline constexpr size_t kFailureLogChars = 200;

// Records a failure of a graphics-card engine (its error text). The first failure of the run
// sets the unseen flag and, once the state lock is released, calls the failure listener; a
// later one only replaces the kept text. Every failure drops the cached card list.
void note_failure(const std::string& text);

// The kept text of the latest failure (at most kFailureChars characters), or none.
std::optional<std::string> failure();
// The notice for a recorded failure, or none when nothing failed.
std::optional<std::string> fallback_notice();
// The notice for one failure text: the bad-result sentence for "bad result: " texts, else the
// unavailable sentence.
std::string failed_reason(std::string_view failure_text);
// Reads and clears the flag set by the first failure.
bool take_failure_unseen();

// The listener of the first card failure. Setting replaces and releases the earlier one; when
// the listener lock is poisoned the slot stays as it is and false is returned.
using FailureListener = std::function<void()>;
bool set_failure_listener(FailureListener listener);

// The card list kept from the last enumeration, while it is younger than `ttl` (or the clock
// reads earlier than when it was made); storing one replaces it.
std::optional<std::vector<platform::GpuCard>> cached_cards(Clock::SteadyPoint now, std::chrono::seconds ttl);
void store_cards(std::vector<platform::GpuCard> cards, Clock::SteadyPoint at);
void drop_cards();

// One consistent read of the record, for the card decision.
struct StateView {
    std::optional<CardChoice> choice;
    std::optional<std::string> failure;
    bool enabled = true;
};
StateView view();

// At most `n` characters (code points) of a UTF-8 text, never cutting one in half.
std::string first_chars(std::string_view s, size_t n);

// The graphics-card state of one run. The App owns it; a test builds its own (nothing failed, no
// listener). The functions above reach the installed one (core/installed.hpp).
struct CardState {
    struct Record {
        std::optional<CardChoice> choice;
        std::optional<std::string> failure;
        bool failure_unseen = false;
        bool enabled = true;
        std::optional<std::vector<platform::GpuCard>> cards;
        Clock::SteadyPoint cards_at{};
    };
    // A holder that failed inside leaves the record as it was; later callers go on using it, so
    // this is a plain mutex rather than a poisoning one.
    std::mutex m;
    Record record;
    PoisonMutex<std::shared_ptr<const FailureListener>> listener{"gpu failure listener"};
};

}  // namespace mondrel::local::gpu
