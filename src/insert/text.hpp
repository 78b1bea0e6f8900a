#pragma once
// Putting a finished text into the window in front: typed with synthetic key strokes, or pasted
// through the clipboard with the user's clipboard put back afterwards. When neither may or can
// be done the text is left on the clipboard and a notice says why.
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "insert/clipboard.hpp"
#include "platform/key_input.hpp"
#include "settings/settings.hpp"

namespace mondrel::insert {

enum class InsertVia { Paste, Type, Copied };
// "paste", "type", "copied".
const char* via_name(InsertVia via);

struct InsertOutcome {
    InsertVia via = InsertVia::Copied;
    std::optional<std::string> notice;
    bool operator==(const InsertOutcome&) const = default;
};

inline constexpr const char* kNoticeOwn = "Copied \u2014 click a text box in Quevra Voice first";
inline constexpr const char* kNoticeAdmin = "Can't type into an admin window \u2014 copied instead";
inline constexpr const char* kNoticeTypingBlocked = "Typing was blocked \u2014 copied instead";
inline constexpr const char* kNoticeClipboardBusy = "The clipboard was busy \u2014 try again";
inline constexpr const char* kNoticePasteBlocked = "Paste was blocked \u2014 copied instead";

// Events of a batch before it is sent, and the pause after each send.
inline constexpr size_t kTypingBatch = 64;
inline constexpr std::chrono::milliseconds kTypingPause{2};
inline constexpr std::chrono::milliseconds kModifierWait{500};
inline constexpr std::chrono::milliseconds kModifierPoll{5};

// What insertion talks to; tests swap every part.
struct InsertContext {
    clipboard::ClipboardWorker* clipboard = nullptr;  // nullptr: no worker (it failed to start)
    platform::KeyInjector* keys = nullptr;  // nullptr: no keyboard to type with (everything refused)
    Clock& clock;
};

// The process-wide keyboard of DISPLAY (nullptr without one). Only used from one thread at a time.
platform::KeyInjector* system_keys();

// Types `text`: CR LF becomes LF, LF is Return, every other character one Unicode key (a lone CR
// too). Sent in batches of at least 64 events, each followed by 2 ms. True when every event was
// accepted; typing goes on after a refused batch.
bool type_text(platform::KeyInjector* keys, Clock& clock, std::string_view text);

// Waits while modifier keys are held, at most 500 ms (then logs and goes on).
void wait_for_modifiers(platform::KeyInjector* keys, Clock& clock);

InsertOutcome insert_text(InsertContext& ctx, const settings::Dictation& dictation, bool own, bool admin,
                          const std::string& text, std::optional<clipboard::ClipboardSnapshot> snapshot);

}  // namespace mondrel::insert

namespace mondrel::dictation {
// One blank after a text that doesn't already end in white space (when on and not empty).
std::string add_trailing_space(std::string text, bool on);
}  // namespace mondrel::dictation
