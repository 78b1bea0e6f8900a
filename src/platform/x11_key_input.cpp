// Typing through XTest. A character without a key on the current keyboard map is put on a spare
// (empty) keycode for the moment: clients look keysyms up when they handle the mapping change,
// not when the key was sent, so each remapped key is followed by a pause and spare keycodes are
// used in turn. An app reads the server's mapping only when it gets to the key, which a busy app
// does late: the borrowed keycodes are emptied again only at a later send, once they have been
// unused for a while, or when the injector goes.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "platform/key_input.hpp"
#include "platform/x11_conn.hpp"

namespace mondrel::platform {

namespace {

constexpr auto kAfterRemap = std::chrono::milliseconds(20);
constexpr auto kKeepRemapped = std::chrono::seconds(5);

KeySym keysym_for(uint32_t cp) {
    if (cp == '\t') return XK_Tab;
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<KeySym>(cp);
    return static_cast<KeySym>(0x1000000 + cp);
}

class X11KeyInjector final : public KeyInjector {
public:
    explicit X11KeyInjector(Display* d) : d_(d) {
        int lo = 0, hi = 0;
        XDisplayKeycodes(d_, &lo, &hi);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
        if (map) {
            for (int kc = hi; kc >= lo; --kc) {
                bool empty = true;
                for (int i = 0; i < per; ++i) empty = empty && map[(kc - lo) * per + i] == NoSymbol;
                if (empty) spare_.push_back(static_cast<KeyCode>(kc));
            }
            XFree(map);
        }
    }
    ~X11KeyInjector() override {
        if (!x11::lost(d_)) restore();
        x11::close(d_);
    }

    size_t send(const std::vector<SynthKey>& events) override {
        if (x11::lost(d_)) return 0;
        if (!remapped_.empty() && std::chrono::steady_clock::now() - last_remap_ >= kKeepRemapped) restore();
        x11::trap_begin(d_);
        bool failed = false;
        for (const SynthKey& ev : events) {
            switch (ev.key) {
                case SynthKey::Key::Return: fake(XK_Return, ev.up); break;
                case SynthKey::Key::Control: fake(XK_Control_L, ev.up); break;
                case SynthKey::Key::V: fake(XK_v, ev.up); break;
                case SynthKey::Key::Shift: fake(XK_Shift_L, ev.up); break;
                case SynthKey::Key::Insert: fake(XK_Insert, ev.up); break;
                case SynthKey::Key::Unicode:
                    if (!ev.up) {
                        failed = !press_char(ev.code_point) || failed;
                    } else if (held_) {
                        XTestFakeKeyEvent(d_, held_, False, CurrentTime);
                        if (held_shift_) fake(XK_Shift_L, true);
                        if (held_remapped_) {
                            XSync(d_, False);
                            std::this_thread::sleep_for(kAfterRemap);
                        }
                        held_ = 0;
                    }
                    break;
            }
        }
        XSync(d_, False);
        int error = x11::trap_end(d_);
        return error == 0 && !failed ? events.size() : 0;
    }

    bool modifiers_down() override {
        if (x11::lost(d_)) return false;
        char keys[32] = {};
        XQueryKeymap(d_, keys);
        for (KeySym ks : {XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Shift_L, XK_Shift_R, XK_Super_L,
                          XK_Super_R, XK_Meta_L, XK_Meta_R}) {
            KeyCode kc = XKeysymToKeycode(d_, ks);
            if (kc != 0 && (keys[kc / 8] & (1 << (kc % 8)))) return true;
        }
        return false;
    }

private:
    void fake(KeySym ks, bool up) {
        KeyCode kc = XKeysymToKeycode(d_, ks);
        if (kc != 0) XTestFakeKeyEvent(d_, kc, up ? False : True, CurrentTime);
    }

    // Empties the borrowed keycodes again.
    void restore() {
        if (remapped_.empty()) return;
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (KeyCode kc : remapped_) XChangeKeyboardMapping(d_, kc, 2, none, 1);
        XSync(d_, False);
        remapped_.clear();
    }

    bool press_char(uint32_t cp) {
        KeySym ks = keysym_for(cp);
        KeyCode kc = XKeysymToKeycode(d_, ks);
        held_shift_ = false;
        held_remapped_ = false;
        if (kc != 0 && XkbKeycodeToKeysym(d_, kc, 0, 0) == ks) {
            // found on the first level
        } else if (kc != 0 && XkbKeycodeToKeysym(d_, kc, 0, 1) == ks) {
            held_shift_ = true;
        } else {
            if (spare_.empty()) return false;
            kc = spare_[next_spare_++ % spare_.size()];
            KeySym syms[2] = {ks, ks};
            XChangeKeyboardMapping(d_, kc, 2, syms, 1);
            XSync(d_, False);
            held_remapped_ = true;
            last_remap_ = std::chrono::steady_clock::now();
            bool seen = false;
            for (KeyCode r : remapped_) seen = seen || r == kc;
            if (!seen) remapped_.push_back(kc);
        }
        if (held_shift_) fake(XK_Shift_L, false);
        XTestFakeKeyEvent(d_, kc, True, CurrentTime);
        held_ = kc;
        return true;
    }

    Display* d_;
    std::vector<KeyCode> spare_;
    size_t next_spare_ = 0;
    KeyCode held_ = 0;
    bool held_shift_ = false;
    bool held_remapped_ = false;
    std::vector<KeyCode> remapped_;  // borrowed, not yet emptied
    std::chrono::steady_clock::time_point last_remap_;
};

}  // namespace

std::unique_ptr<KeyInjector> make_x11_key_injector() {
    Display* d = x11::open();
    if (!d) return nullptr;
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        x11::close(d);
        return nullptr;
    }
    return std::make_unique<X11KeyInjector>(d);
}

}  // namespace mondrel::platform
