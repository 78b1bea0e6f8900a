#pragma once
// Synthetic keyboard input for putting text into another application, and the keyboard state the
// insertion waits on. Linux: XTest on the X server.
#include <cstdint>
#include <memory>
#include <vector>

namespace mondrel::platform {

// One synthetic key event.
struct SynthKey {
    enum class Key { Unicode, Return, Control, V, Shift, Insert };
    Key key = Key::Unicode;
    uint32_t code_point = 0;  // for Unicode
    bool up = false;
    bool operator==(const SynthKey&) const = default;
};

class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // Sends the events in order; answers how many were accepted (all or none on X11).
    virtual size_t send(const std::vector<SynthKey>& events) = 0;
    // True while Ctrl, Alt, Shift or a Super key is held down.
    virtual bool modifiers_down() = 0;
};

// The X server of DISPLAY, through XTest; nullptr without a display or without XTest.
std::unique_ptr<KeyInjector> make_x11_key_injector();

}  // namespace mondrel::platform
