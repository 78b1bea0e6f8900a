#include <array>

#include "core/log.hpp"
#include "core/once.hpp"
#include "core/thread.hpp"
#include "hotkey/hotkey.hpp"

namespace mondrel::hotkey {

namespace {

constexpr const char* kTarget = "mondrel_lib::hotkeys";

// Request slot -> hotkey id, and the names used in conflict texts.
constexpr std::array<int, 6> kSlotIds = {kIdDictation, kIdPasteLast, kIdHandsFree, kIdRecord, kIdSnip, kIdBar};
constexpr std::array<const char*, 6> kSlotNames = {"dictation", "paste last transcription", "hands-free",
                                                   "record", "snip", "recording bar"};

class KeyThread {
public:
    KeyThread(platform::HotkeyBackend& keys, ChannelPtr<HotkeyControl> control, ChannelPtr<KeyEvent> events,
              Clock& clock)
        : keys_(keys), control_(std::move(control)), events_(std::move(events)), clock_(clock) {}

    void run() {
        while (!stop_) {
            for (const platform::KeyWake& w : keys_.wait()) {
                switch (w.kind) {
                    case platform::KeyWake::Hotkey: on_hotkey(w.id); break;
                    case platform::KeyWake::Timer: on_timer(); break;
                    case platform::KeyWake::Control: on_control(); break;
                }
                if (stop_) break;
            }
        }
    }

private:
    void emit(uint32_t kind) { events_->send(KeyEvent{kind, clock_.now()}); }  // a gone reader is ignored

    bool chord_still_held(const std::optional<Hotkey>& k) { return k && keys_.held(k->modifiers, k->vk); }

    void start_timer() {
        if (!timer_running_) {
            keys_.set_timer(true);
            timer_running_ = true;
        }
    }

    void on_hotkey(int id) {
        switch (id) {
            case kIdDictation:
                if (watched_dictation_) return;
                emit(DictationDown);
                watched_dictation_ = stored_dictation_;
                watching_dictation_ = true;
                start_timer();
                return;
            case kIdHandsFree:
                emit(HandsFreeDown);
                if (!watching_hands_free_) {
                    watched_hands_free_ = stored_hands_free_;
                    watching_hands_free_ = true;
                    start_timer();
                }
                return;
            case kIdPasteLast: emit(PasteLast); return;
            case kIdEscape: emit(Escape); return;
            case kIdRecord: emit(Record); return;
            case kIdSnip: emit(Snip); return;
            case kIdBar: emit(Bar); return;
            default: return;
        }
    }

    void on_timer() {
        if (watching_dictation_ && !chord_still_held(watched_dictation_)) {
            emit(DictationUp);
            watching_dictation_ = false;
            watched_dictation_.reset();
        }
        if (watching_hands_free_ && !chord_still_held(watched_hands_free_)) {
            emit(HandsFreeUp);
            watching_hands_free_ = false;
            watched_hands_free_.reset();
        }
        if (!watching_dictation_ && !watching_hands_free_ && timer_running_) {
            keys_.set_timer(false);
            timer_running_ = false;
        }
    }

    void on_control() {
        while (auto msg = control_->try_recv()) {
            if (auto* r = std::get_if<Register>(&*msg)) on_register(*r);
            else if (auto* e = std::get_if<SetEscape>(&*msg)) on_escape(e->on);
            else if (auto* q = std::get_if<Quit>(&*msg)) on_quit(*q);
        }
    }

    void on_escape(bool on) {
        if (!on) {
            keys_.ungrab(kIdEscape);
            return;
        }
        if (auto error = register_key(keys_, kIdEscape, Hotkey{"Esc", 0, VK_ESCAPE}))
            log::warn(kTarget, "Esc not available to cancel: " + *error);
    }

    void on_quit(Quit& q) {
        for (int id : {1, 2, 4, 5, 6, 7, 3}) keys_.ungrab(id);
        if (timer_running_) {
            keys_.set_timer(false);
            timer_running_ = false;
        }
        if (q.ack) q.ack->send(Ack{});
        q.ack.reset();
        stop_ = true;
    }

    void on_register(Register& r) {
        for (int id : kSlotIds) keys_.ungrab(id);
        RegistrationReply reply;
        for (size_t i = 0; i < r.keys.size(); ++i) {
            if (!r.keys[i]) continue;
            for (size_t j = 0; j < i; ++j) {
                if (r.keys[j] && *r.keys[j] == *r.keys[i]) {
                    reply[i] = std::string("Same key as ") + kSlotNames[j];
                    break;
                }
            }
        }
        for (size_t i = 0; i < r.keys.size(); ++i) {
            if (!r.keys[i] || reply[i]) continue;
            reply[i] = register_key(keys_, kSlotIds[i], *r.keys[i]);
        }
        if (r.reply) r.reply->send(reply);  // a caller that gave up no longer reads it
        r.reply.reset();
        stored_dictation_ = r.keys[0];
        stored_hands_free_ = r.keys[2];
    }

    platform::HotkeyBackend& keys_;
    ChannelPtr<HotkeyControl> control_;
    ChannelPtr<KeyEvent> events_;
    Clock& clock_;
    std::optional<Hotkey> stored_dictation_, stored_hands_free_;
    // A chord is watched from its down event to its up event; with no key stored at that moment it
    // is watched without a key and so ends at the next tick.
    bool watching_dictation_ = false, watching_hands_free_ = false;
    std::optional<Hotkey> watched_dictation_, watched_hands_free_;
    bool timer_running_ = false;
    bool stop_ = false;
};

OnceCell<ControlHandle>& handle_cell() {
    static OnceCell<ControlHandle> cell;
    return cell;
}

}  // namespace

std::optional<std::string> register_key(platform::HotkeyBackend& keys, int id, const Hotkey& key) {
    return keys.grab(id, key.modifiers, key.vk, key.label);
}

bool chord_held(platform::HotkeyBackend& keys, uint32_t modifiers) { return keys.held(modifiers, 0); }

void run_thread(platform::HotkeyBackend& keys, ChannelPtr<std::shared_ptr<platform::Waker>> thread_id,
                ChannelPtr<HotkeyControl> control, ChannelPtr<KeyEvent> events, Clock& clock) {
    thread_id->send(keys.waker());
    thread_id.reset();
    KeyThread t(keys, control, events, clock);
    t.run();
    control->close();
    events->close();
}

Started start(ChannelPtr<KeyEvent> events, Clock& clock, BackendFactory make_backend) {
    if (!make_backend) make_backend = [] { return platform::make_x11_hotkeys(); };
    auto thread_id = make_channel<std::shared_ptr<platform::Waker>>();
    auto control = make_channel<HotkeyControl>();
    Started s;
    s.thread = spawn_named("mondrel-hotkeys", [=, &clock] {
        auto backend = make_backend();
        run_thread(*backend, thread_id, control, events, clock);
    });
    auto waker = thread_id->recv();
    s.handle = ControlHandle{control, waker ? *waker : nullptr};
    return s;
}

bool set_control_handle(ControlHandle handle) { return handle_cell().set(std::move(handle)); }
const ControlHandle* control_handle() { return handle_cell().get(); }

namespace {
// False when the thread's channel is closed and the message was dropped.
bool post(const ControlHandle& to, HotkeyControl message) {
    if (!to.control || !to.control->send(std::move(message))) return false;
    if (!to.waker) return true;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (to.waker->wake()) return true;
        real_clock().sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
}  // namespace

void send_control(const ControlHandle& to, HotkeyControl message) { post(to, std::move(message)); }

void send_control(HotkeyControl message) {
    if (const ControlHandle* h = control_handle()) send_control(*h, std::move(message));
}

RegistrationReply request_registration(const ControlHandle& to, const HotkeyRequest& keys,
                                       std::chrono::milliseconds limit) {
    auto reply = make_channel<RegistrationReply>();
    if (!post(to, Register{keys, reply})) return RegistrationReply{};
    RegistrationReply out;
    if (reply->recv_for(limit, out) != RecvStatus::Ok) return RegistrationReply{};
    return out;
}

RegistrationReply request_registration(const HotkeyRequest& keys) {
    const ControlHandle* h = control_handle();
    if (!h) return RegistrationReply{};
    return request_registration(*h, keys);
}

}  // namespace mondrel::hotkey
