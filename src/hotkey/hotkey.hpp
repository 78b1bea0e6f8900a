#pragma once
// Global hotkeys: the thread that owns them (mondrel-hotkeys), the messages that steer it and the
// key events it produces.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "platform/hotkeys.hpp"

namespace mondrel::hotkey {

inline constexpr uint32_t MOD_ALT = platform::kModAlt;
inline constexpr uint32_t MOD_CONTROL = platform::kModControl;
inline constexpr uint32_t MOD_SHIFT = platform::kModShift;
inline constexpr uint32_t MOD_WIN = platform::kModWin;
inline constexpr uint32_t VK_ESCAPE = 0x1B;

// One key combination as the user typed it, e.g. {"Ctrl+Shift+Space", 6, 0x20}.
struct Hotkey {
    std::string label;
    uint32_t modifiers = 0;
    uint32_t vk = 0;
    bool operator==(const Hotkey&) const = default;
};

// Hotkey ids; 3 is Esc, held only while a dictation records.
inline constexpr int kIdDictation = 1;
inline constexpr int kIdPasteLast = 2;
inline constexpr int kIdEscape = 3;
inline constexpr int kIdHandsFree = 4;
inline constexpr int kIdRecord = 5;
inline constexpr int kIdSnip = 6;
inline constexpr int kIdBar = 7;

// Kinds of KeyEvent. The dictation channel carries further kinds from other senders, so a kind is
// kept as a number.
enum KeyKind : uint32_t {
    DictationDown = 0,
    DictationUp = 1,
    HandsFreeDown = 2,
    HandsFreeUp = 3,
    Escape = 4,
    PasteLast = 5,
    Record = 6,
    Snip = 7,
    Bar = 8,
};

struct KeyEvent {
    uint32_t kind = 0;
    Clock::SteadyPoint time{};
    bool operator==(const KeyEvent&) const = default;
};

// Six keys in the order dictation, paste last transcription, hands-free, record, snip, recording
// bar; an absent key means that action has none.
using HotkeyRequest = std::array<std::optional<Hotkey>, 6>;
// The error of each key of a request (absent: registered, or nothing to register).
using RegistrationReply = std::array<std::optional<std::string>, 6>;

struct Ack {};

struct Register {
    HotkeyRequest keys;
    ChannelPtr<RegistrationReply> reply;
};
struct SetEscape {
    bool on = false;
};
struct Quit {
    ChannelPtr<Ack> ack;
};
using HotkeyControl = std::variant<Register, SetEscape, Quit>;

// What controllers need to reach the thread: its control channel and its wake-up.
struct ControlHandle {
    ChannelPtr<HotkeyControl> control;
    std::shared_ptr<platform::Waker> waker;
};

// Grabs `key` under `id` (no auto-repeat); nullopt on success, else the sentence for the user.
// Runs on the hotkey thread only. (`register` itself is a reserved word in C++.)
std::optional<std::string> register_key(platform::HotkeyBackend& keys, int id, const Hotkey& key);
// True when every modifier in `modifiers` is down, left or right; 0 gives true. Hotkey thread only.
bool chord_held(platform::HotkeyBackend& keys, uint32_t modifiers);

// The body of mondrel-hotkeys. Sends the backend's waker on `thread_id` first, then serves
// presses, the release polling and control messages until Quit. On leaving it closes `events`
// and `control`.
void run_thread(platform::HotkeyBackend& keys, ChannelPtr<std::shared_ptr<platform::Waker>> thread_id,
                ChannelPtr<HotkeyControl> control, ChannelPtr<KeyEvent> events, Clock& clock);

using BackendFactory = std::function<std::unique_ptr<platform::HotkeyBackend>()>;

struct Started {
    ControlHandle handle;
    std::thread thread;
};
// Starts mondrel-hotkeys with a backend made on that thread (the X11 one by default) and waits
// for its wake-up handle. Key events go to `events`.
Started start(ChannelPtr<KeyEvent> events, Clock& clock, BackendFactory make_backend = {});

// The process-wide handle, set once when the application starts the thread.
bool set_control_handle(ControlHandle handle);
const ControlHandle* control_handle();

// Puts the message on the control channel and wakes the thread (up to 50 tries 5 ms apart). A
// closed channel drops the message.
void send_control(const ControlHandle& to, HotkeyControl message);
void send_control(HotkeyControl message);  // through the process-wide handle; dropped when unset

// Sends Register and waits at most 2 s for the reply; on time-out, a closed reply channel or no
// thread every entry is absent.
RegistrationReply request_registration(const ControlHandle& to, const HotkeyRequest& keys,
                                       std::chrono::milliseconds limit = std::chrono::seconds(2));
RegistrationReply request_registration(const HotkeyRequest& keys);

}  // namespace mondrel::hotkey
