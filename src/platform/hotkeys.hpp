#pragma once
// System-wide hotkeys: the OS side of the hotkey thread. One backend belongs to one thread, which
// grabs keys, polls key state and waits on it; only the Waker may be used from other threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mondrel::platform {

// Modifier flags of a hotkey.
inline constexpr uint32_t kModAlt = 1;
inline constexpr uint32_t kModControl = 2;
inline constexpr uint32_t kModShift = 4;
inline constexpr uint32_t kModWin = 8;

// Wakes the thread waiting in HotkeyBackend::wait. Thread-safe.
class Waker {
public:
    virtual ~Waker() = default;
    // False when the wake-up could not be delivered (the caller may retry).
    virtual bool wake() = 0;
};

struct KeyWake {
    enum Kind { Hotkey, Timer, Control };
    Kind kind;
    int id = 0;  // the hotkey id for Hotkey
};

class HotkeyBackend {
public:
    virtual ~HotkeyBackend() = default;
    // Grabs the key system-wide under `id` (a held key gives one press); nullopt on success, else
    // the sentence for the user.
    virtual std::optional<std::string> grab(int id, uint32_t modifiers, uint32_t vk, const std::string& label) = 0;
    // Releases the key held under `id`; nothing happens when none is.
    virtual void ungrab(int id) = 0;
    // True while every modifier in `modifiers` is down (left or right) and, unless `vk` is 0, the key.
    virtual bool held(uint32_t modifiers, uint32_t vk) = 0;
    // Starts or stops the 8 ms polling tick.
    virtual void set_timer(bool on) = 0;
    // Blocks until something happens and returns what did, in order: presses of grabbed keys,
    // a tick of the polling timer, a wake-up through the Waker.
    virtual std::vector<KeyWake> wait() = 0;
    virtual std::shared_ptr<Waker> waker() = 0;
    // Ticks of the polling timer so far (readable from any thread).
    virtual uint64_t timer_ticks() const = 0;
};

// The X11 backend on a connection of its own (DISPLAY). Without a display it still runs: every
// grab fails with "Couldn't register {label} (no display)" and only wake-ups and ticks arrive.
std::unique_ptr<HotkeyBackend> make_x11_hotkeys();

}  // namespace mondrel::platform
