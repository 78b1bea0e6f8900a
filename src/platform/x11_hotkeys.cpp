// X11 hotkeys: passive key grabs on the root window, key state from XQueryKeymap, and one poll over
// the X connection, a wake-up eventfd and an 8 ms timerfd that is armed only while needed.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>

#include "core/log.hpp"
#include "platform/hotkeys.hpp"
#include "platform/x11_conn.hpp"

namespace mondrel::platform {

namespace {

constexpr const char* kTarget = "mondrel_lib::hotkeys";

// Our key ids are the virtual-key codes the settings' parser produces; this is their keysym.
KeySym keysym_of(uint32_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    switch (vk) {
        case 0x20: return XK_space;
        case 0x0D: return XK_Return;
        case 0x09: return XK_Tab;
        case 0x08: return XK_BackSpace;
        case 0x1B: return XK_Escape;
        case 0x2E: return XK_Delete;
        case 0x2D: return XK_Insert;
        case 0x24: return XK_Home;
        case 0x23: return XK_End;
        case 0x21: return XK_Prior;
        case 0x22: return XK_Next;
        case 0x26: return XK_Up;
        case 0x28: return XK_Down;
        case 0x25: return XK_Left;
        case 0x27: return XK_Right;
        case 0x13: return XK_Pause;
        case 0x14: return XK_Caps_Lock;
        case 0x91: return XK_Scroll_Lock;
        case 0xC0: return XK_grave;
        case 0xBD: return XK_minus;
        case 0xBB: return XK_equal;
        case 0xDB: return XK_bracketleft;
        case 0xDD: return XK_bracketright;
        case 0xDC: return XK_backslash;
        case 0xBA: return XK_semicolon;
        case 0xDE: return XK_apostrophe;
        case 0xBC: return XK_comma;
        case 0xBE: return XK_period;
        case 0xBF: return XK_slash;
        default: return NoSymbol;
    }
}

class EventfdWaker final : public Waker {
public:
    EventfdWaker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventfdWaker() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool wake() override {
        uint64_t one = 1;
        return fd_ >= 0 && ::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    }
    int fd() const { return fd_; }
    void drain() {
        uint64_t v;
        while (::read(fd_, &v, sizeof v) > 0) {
        }
    }

private:
    int fd_;
};

struct Grab {
    KeyCode keycode = 0;
    unsigned int mods = 0;       // X modifier mask
    std::vector<unsigned int> combos;  // every mask grabbed (mods with lock variants)
    bool down = false;           // press seen, release not yet: later presses are repeats
};

class X11Hotkeys final : public HotkeyBackend {
public:
    X11Hotkeys() : waker_(std::make_shared<EventfdWaker>()) {
        timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        d_ = x11::open();
        if (!d_) {
            log::warn(kTarget, "no X display: global hotkeys are unavailable");
            return;
        }
        root_ = DefaultRootWindow(d_);
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d_, True, &supported);
        read_modifier_map();
        XFlush(d_);
    }
    ~X11Hotkeys() override {
        if (d_) {
            if (!x11::lost(d_)) {
                for (auto& [id, g] : grabs_) release(g);
                XSync(d_, False);
            }
            x11::close(d_);
        }
        if (timer_fd_ >= 0) ::close(timer_fd_);
    }

    std::optional<std::string> grab(int id, uint32_t modifiers, uint32_t vk, const std::string& label) override {
        ungrab(id);
        if (!usable()) return "Couldn't register " + label + " (no display)";
        KeySym ks = keysym_of(vk);
        KeyCode kc = ks == NoSymbol ? 0 : XKeysymToKeycode(d_, ks);
        if (kc == 0) return "Couldn't register " + label + " (no such key on this keyboard)";
        Grab g;
        g.keycode = kc;
        g.mods = x_mods(modifiers);
        for (unsigned int extra : lock_combos()) g.combos.push_back(g.mods | extra);
        x11::trap_begin(d_);
        for (unsigned int m : g.combos) XGrabKey(d_, kc, m, root_, True, GrabModeAsync, GrabModeAsync);
        int code = x11::trap_end(d_);
        if (x11::lost(d_)) return "Couldn't register " + label + " (no display)";
        if (code != 0) {
            release(g);  // the variants that did work
            XSync(d_, False);
            if (code == BadAccess) return label + " is in use by another app. Quit that app or choose another key.";
            return "Couldn't register " + label + " (" + std::to_string(code) + ")";
        }
        grabs_[id] = std::move(g);
        return std::nullopt;
    }

    void ungrab(int id) override {
        auto it = grabs_.find(id);
        if (it == grabs_.end()) return;
        if (usable()) {
            release(it->second);
            XSync(d_, False);
        }
        grabs_.erase(it);
        update_timer();
    }

    bool held(uint32_t modifiers, uint32_t vk) override {
        if (!usable()) return false;
        char keys[32] = {};
        XQueryKeymap(d_, keys);
        if (x11::lost(d_)) return false;
        auto down = [&](KeyCode kc) { return kc != 0 && (keys[kc / 8] & (1 << (kc % 8))) != 0; };
        for (auto& [id, g] : grabs_)
            if (g.down && !down(g.keycode)) released_by_keymap(g);
        if (vk != 0) {
            KeySym ks = keysym_of(vk);
            KeyCode kc = ks == NoSymbol ? 0 : XKeysymToKeycode(d_, ks);
            if (!down(kc)) return false;
        }
        for (auto& [flag, codes] : mod_keys_) {
            if (!(modifiers & flag)) continue;
            if (!down(codes[0]) && !down(codes[1])) return false;
        }
        return true;
    }

    void set_timer(bool on) override {
        wanted_ = on;
        update_timer();
    }

    std::vector<KeyWake> wait() override {
        std::vector<KeyWake> out;
        while (out.empty()) {
            if (usable()) {
                take_x_events(out);
                if (!out.empty()) break;
                XFlush(d_);
            }
            std::array<pollfd, 3> fds{};
            nfds_t n = 0;
            fds[n++] = {waker_->fd(), POLLIN, 0};
            if (timer_fd_ >= 0) fds[n++] = {timer_fd_, POLLIN, 0};
            if (usable()) fds[n++] = {ConnectionNumber(d_), POLLIN, 0};
            int r = ::poll(fds.data(), n, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (usable()) take_x_events(out);
            if (timer_fd_ >= 0) {
                uint64_t expirations = 0;
                if (::read(timer_fd_, &expirations, sizeof expirations) > 0 && expirations > 0 && timer_on_) {
                    ++ticks_;
                    forget_released_keys();
                    if (wanted_) out.push_back({KeyWake::Timer, 0});
                    update_timer();
                }
            }
            if (fds[0].revents & POLLIN) {
                waker_->drain();
                out.push_back({KeyWake::Control, 0});
            }
        }
        return out;
    }

    std::shared_ptr<Waker> waker() override { return waker_; }
    uint64_t timer_ticks() const override { return ticks_.load(); }

private:
    bool usable() const { return d_ && !x11::lost(d_); }

    void release(const Grab& g) {
        for (unsigned int m : g.combos) XUngrabKey(d_, g.keycode, m, root_);
    }

    // The tick runs while the hotkey thread wants it and while one of our keys is down: X may not
    // tell us about a release (the key was pressed while another grab was active, and that grab
    // ended first), and a key whose release was missed would otherwise be taken for auto-repeat.
    void update_timer() {
        bool on = wanted_;
        for (auto& [id, g] : grabs_) on = on || g.down;
        if (timer_fd_ < 0 || on == timer_on_) return;
        itimerspec spec{};
        if (on) {
            spec.it_interval.tv_nsec = 8'000'000;
            spec.it_value.tv_nsec = 8'000'000;
        }
        timerfd_settime(timer_fd_, 0, &spec, nullptr);
        timer_on_ = on;
    }

    void forget_released_keys() {
        bool any = false;
        for (auto& [id, g] : grabs_) any = any || g.down;
        if (!any) return;
        char keys[32] = {};
        if (usable()) XQueryKeymap(d_, keys);  // without a server every key counts as up
        for (auto& [id, g] : grabs_)
            if (g.down && !(keys[g.keycode / 8] & (1 << (g.keycode % 8)))) released_by_keymap(g);
    }

    // The key map says a key of ours is up while its release hasn't been read yet. The key map's
    // reply comes after every event the server sent before it, so a release that did happen is in
    // the queue by now, maybe behind auto-repeat presses of the hold it ends; the key stays down
    // until that release is read, so those presses count as repeats. No release queued: X never
    // reported it (the key was pressed while another grab was active), and the key is up now.
    void released_by_keymap(Grab& g) {
        if (!usable() || !release_queued(g.keycode)) g.down = false;
    }

    bool release_queued(KeyCode kc) {
        struct Look {
            KeyCode kc;
            bool found = false;
        } look{kc};
        auto match = [](Display*, XEvent* e, XPointer arg) -> Bool {
            auto* l = reinterpret_cast<Look*>(arg);
            if (e->type == KeyRelease && e->xkey.keycode == l->kc) l->found = true;
            return False;  // looks at every queued event and takes none
        };
        XEvent ev;
        XCheckIfEvent(d_, &ev, match, reinterpret_cast<XPointer>(&look));
        return look.found;
    }

    unsigned int x_mods(uint32_t modifiers) const {
        unsigned int m = 0;
        if (modifiers & kModControl) m |= ControlMask;
        if (modifiers & kModShift) m |= ShiftMask;
        if (modifiers & kModAlt) m |= alt_mask_;
        if (modifiers & kModWin) m |= super_mask_;
        return m;
    }

    std::vector<unsigned int> lock_combos() const {
        std::vector<unsigned int> locks;
        for (unsigned int m : {static_cast<unsigned int>(LockMask), num_mask_, scroll_mask_})
            if (m != 0 && std::find(locks.begin(), locks.end(), m) == locks.end()) locks.push_back(m);
        std::vector<unsigned int> combos;
        for (unsigned int bits = 0; bits < (1u << locks.size()); ++bits) {
            unsigned int m = 0;
            for (size_t i = 0; i < locks.size(); ++i)
                if (bits & (1u << i)) m |= locks[i];
            combos.push_back(m);
        }
        return combos;
    }

    void read_modifier_map() {
        auto code = [&](KeySym ks) { return XKeysymToKeycode(d_, ks); };
        mod_keys_[kModControl] = {code(XK_Control_L), code(XK_Control_R)};
        mod_keys_[kModShift] = {code(XK_Shift_L), code(XK_Shift_R)};
        mod_keys_[kModAlt] = {code(XK_Alt_L), code(XK_Alt_R)};
        mod_keys_[kModWin] = {code(XK_Super_L), code(XK_Super_R)};
        XModifierKeymap* map = XGetModifierMapping(d_);
        if (!map) return;
        auto mask_of = [&](KeySym a, KeySym b) -> unsigned int {
            KeyCode ca = code(a), cb = b == NoSymbol ? 0 : code(b);
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < map->max_keypermod; ++k) {
                    KeyCode kc = map->modifiermap[mod * map->max_keypermod + k];
                    if (kc != 0 && (kc == ca || kc == cb)) return 1u << mod;
                }
            return 0;
        };
        num_mask_ = mask_of(XK_Num_Lock, NoSymbol);
        scroll_mask_ = mask_of(XK_Scroll_Lock, NoSymbol);
        alt_mask_ = mask_of(XK_Alt_L, XK_Alt_R);
        if (alt_mask_ == 0) alt_mask_ = Mod1Mask;
        super_mask_ = mask_of(XK_Super_L, XK_Super_R);
        if (super_mask_ == 0) super_mask_ = Mod4Mask;
        XFreeModifiermap(map);
    }

    // Presses of grabbed keys, without auto-repeats; while a grab is active every key comes to us,
    // so anything that isn't one of our keys with exactly its modifiers is dropped.
    void take_x_events(std::vector<KeyWake>& out) {
        const unsigned int relevant = ControlMask | ShiftMask | alt_mask_ | super_mask_;
        while (usable() && XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
                continue;
            }
            if (ev.type == KeyRelease) {
                for (auto& [id, g] : grabs_)
                    if (g.keycode == ev.xkey.keycode) g.down = false;
                update_timer();
                // While a chord is watched a release is checked at once instead of at the next tick.
                if (wanted_ && (out.empty() || out.back().kind != KeyWake::Timer)) out.push_back({KeyWake::Timer, 0});
                continue;
            }
            if (ev.type != KeyPress) continue;
            for (auto& [id, g] : grabs_) {
                if (g.keycode != ev.xkey.keycode || (ev.xkey.state & relevant) != g.mods) continue;
                if (g.down) break;  // auto-repeat of a held key
                g.down = true;
                update_timer();
                out.push_back({KeyWake::Hotkey, id});
                break;
            }
        }
    }

    Display* d_ = nullptr;
    Window root_ = 0;
    std::shared_ptr<EventfdWaker> waker_;
    int timer_fd_ = -1;
    bool wanted_ = false;    // the hotkey thread's polling tick
    bool timer_on_ = false;  // the timer is armed
    std::atomic<uint64_t> ticks_{0};
    unsigned int num_mask_ = 0, scroll_mask_ = 0, alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask;
    std::map<uint32_t, std::array<KeyCode, 2>> mod_keys_;
    std::map<int, Grab> grabs_;
};

}  // namespace

std::unique_ptr<HotkeyBackend> make_x11_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}  // namespace mondrel::platform
