// The X11 clipboard: an unmapped window of our own owns the CLIPBOARD selection and answers the
// requests of other applications (large data in INCR steps); reading another owner's content asks
// for every target it lists. XFixes counts owner changes, which stands for a sequence number.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "core/log.hpp"
#include "platform/clipboard.hpp"
#include "platform/x11_conn.hpp"

namespace mondrel::platform {

namespace {

constexpr const char* kTarget = "mondrel_lib::clipboard";
using SteadyClock = std::chrono::steady_clock;
// How long another owner may take to answer one request.
constexpr auto kAnswerWait = std::chrono::milliseconds(250);

struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    int bits;
    std::string data;
    size_t offset = 0;
};

class X11Clipboard final : public ClipboardBackend {
public:
    explicit X11Clipboard(size_t limit) : limit_(limit) {
        d_ = x11::open();
        if (!d_) {
            log::warn(kTarget, "no X display: the clipboard is unavailable");
            return;
        }
        auto atom = [&](const char* n) { return XInternAtom(d_, n, False); };
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        multiple_ = atom("MULTIPLE");
        timestamp_ = atom("TIMESTAMP");
        save_targets_ = atom("SAVE_TARGETS");
        delete_ = atom("DELETE");
        incr_ = atom("INCR");
        utf8_ = atom("UTF8_STRING");
        text_plain_ = atom("text/plain;charset=utf-8");
        mark_ = atom("x-kde-passwordManagerHint");
        pixmap_ = atom("PIXMAP");
        bitmap_ = atom("BITMAP");
        drawable_ = atom("DRAWABLE");
        window_ = atom("WINDOW");
        prop_ = atom("MONDREL_CLIPBOARD");
        stamp_ = atom("MONDREL_TIMESTAMP");
        win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, win_, PropertyChangeMask);
        XStoreName(d_, win_, "Quevra Voice clipboard");
        std::string name = "mondrel", cls = "QuevraVoiceClipboardOwner";
        XClassHint hint{name.data(), cls.data()};
        XSetClassHint(d_, win_, &hint);
        int error_base = 0;
        if (XFixesQueryExtension(d_, &fixes_event_base_, &error_base)) {
            XFixesSelectSelectionInput(d_, DefaultRootWindow(d_), clipboard_, XFixesSetSelectionOwnerNotifyMask);
            has_fixes_ = true;
        } else {
            log::warn(kTarget, "the X server has no XFixes: clipboard changes can't be noticed");
        }
        long max_req = XExtendedMaxRequestSize(d_);
        if (max_req == 0) max_req = XMaxRequestSize(d_);
        chunk_ = std::min<size_t>(static_cast<size_t>(max_req) * 4 - 1024, 256 * 1024) & ~size_t(3);
        XSync(d_, False);
    }
    ~X11Clipboard() override { close(); }

    int fd() const override { return usable() ? ConnectionNumber(d_) : -1; }

    void pump() override {
        while (usable() && XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            handle(ev);
        }
        if (usable()) XFlush(d_);
    }

    uint64_t sequence() override {
        if (usable()) {
            XSync(d_, False);
            pump();
        }
        return count_;
    }

    std::optional<std::vector<ClipboardEntry>> snapshot() override {
        if (!usable()) {
            log::warn(kTarget, "couldn't open the clipboard");
            return std::nullopt;
        }
        Window owner = XGetSelectionOwner(d_, clipboard_);
        if (owner == None) return std::vector<ClipboardEntry>{};
        if (owner == win_) return owned_ ? entries_ : std::vector<ClipboardEntry>{};
        auto listed = convert(targets_, false);
        if (!listed.answered) {
            log::warn(kTarget, "couldn't open the clipboard");
            return std::nullopt;
        }
        std::vector<ClipboardEntry> out;
        if (!listed.entry) return out;
        std::vector<Atom> targets;
        const std::string& raw = listed.entry->data;
        for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
            uint32_t a;
            std::memcpy(&a, raw.data() + i, 4);
            targets.push_back(a);
        }
        size_t kept = 0;
        for (Atom t : targets) {
            if (t == None || t == targets_ || t == multiple_ || t == timestamp_ || t == save_targets_ || t == delete_)
                continue;
            bool seen = false;
            for (auto& e : out) seen = seen || e.format == t;
            if (seen) continue;
            auto got = convert(t, true, limit_ - kept);
            if (!got.answered) {
                log::warn(kTarget, "couldn't open the clipboard");
                return std::nullopt;
            }
            if (!got.entry) continue;
            Atom type = static_cast<Atom>(got.entry->type);
            if (type == pixmap_ || type == bitmap_ || type == drawable_ || type == window_ || type == XA_ATOM)
                continue;
            kept += got.entry->data.size();
            got.entry->format = t;
            if (got.entry->type == t) got.entry->type = 0;
            out.push_back(std::move(*got.entry));
        }
        return out;
    }

    bool write(const std::vector<ClipboardEntry>& entries, bool private_marks) override {
        if (!usable()) return false;
        Time t = server_time();
        XSetSelectionOwner(d_, clipboard_, win_, t);
        if (XGetSelectionOwner(d_, clipboard_) != win_) {
            log::warn(kTarget, "couldn't take the clipboard");
            return false;
        }
        owned_ = true;
        own_time_ = t;
        entries_ = entries;
        if (private_marks) entries_.push_back(ClipboardEntry{mark_, "secret", 0, 8});
        XFlush(d_);
        return true;
    }

    uint64_t text_format() override { return utf8_; }
    uint64_t private_mark_format() override { return mark_; }

    void close() override {
        if (!d_) return;
        if (usable() && win_) {
            XDestroyWindow(d_, win_);
            XSync(d_, False);
        }
        x11::close(d_);
        d_ = nullptr;
        owned_ = false;
    }

private:
    bool usable() const { return d_ && !x11::lost(d_); }

    // Handles one event that no wait is looking for.
    void handle(XEvent& ev) {
        if (has_fixes_ && ev.type == fixes_event_base_ + XFixesSelectionNotify) {
            auto* fe = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
            if (fe->subtype == XFixesSetSelectionOwnerNotify && fe->selection == clipboard_) ++count_;
            return;
        }
        switch (ev.type) {
            case SelectionRequest: serve(ev.xselectionrequest); break;
            case SelectionClear:
                if (ev.xselectionclear.selection == clipboard_ && ev.xselectionclear.window == win_) {
                    owned_ = false;
                    entries_.clear();
                }
                break;
            case PropertyNotify:
                if (ev.xproperty.state == PropertyDelete) next_chunk(ev.xproperty.window, ev.xproperty.atom);
                break;
            default: break;
        }
    }

    // Waits up to `limit` for an event that `want` accepts, handling every other one meanwhile.
    std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& want, std::chrono::milliseconds limit) {
        auto deadline = SteadyClock::now() + limit;
        while (usable()) {
            while (usable() && XPending(d_) > 0) {
                XEvent ev;
                XNextEvent(d_, &ev);
                if (want(ev)) return ev;
                handle(ev);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return std::nullopt;
            XFlush(d_);
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        }
        return std::nullopt;
    }

    // A server time stamp, taken from a property change of our own window.
    Time server_time() {
        XChangeProperty(d_, win_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        auto ev = wait_for(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == stamp_;
            },
            kAnswerWait);
        return ev ? ev->xproperty.time : CurrentTime;
    }

    // Bytes of a property in the form we keep: items of 1, 2 or 4 bytes.
    static std::string items_to_bytes(const unsigned char* data, int bits, unsigned long n) {
        std::string out;
        if (bits == 8) {
            out.assign(reinterpret_cast<const char*>(data), n);
        } else if (bits == 16) {
            const auto* s = reinterpret_cast<const short*>(data);
            for (unsigned long i = 0; i < n; ++i) {
                uint16_t v = static_cast<uint16_t>(s[i]);
                out.append(reinterpret_cast<const char*>(&v), 2);
            }
        } else if (bits == 32) {
            const auto* l = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < n; ++i) {
                uint32_t v = static_cast<uint32_t>(l[i]);
                out.append(reinterpret_cast<const char*>(&v), 4);
            }
        }
        return out;
    }

    struct Converted {
        bool answered = false;               // the owner answered in time
        std::optional<ClipboardEntry> entry;  // absent: refused, or left out for its size
    };

    // Reads one whole property of our window and deletes it. `bytes` is the size X announced.
    std::optional<ClipboardEntry> read_property(size_t* bytes_out) {
        Atom type = None;
        int bits = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, win_, prop_, 0, 0x7fffffff / 4, True, AnyPropertyType, &type, &bits, &n, &after,
                               &data) != Success)
            return std::nullopt;
        ClipboardEntry e;
        e.type = type;
        e.bits = bits;
        if (data) {
            e.data = items_to_bytes(data, bits, n);
            XFree(data);
        }
        if (bytes_out) *bytes_out = e.data.size();
        return e;
    }

    // Size of our property without reading it.
    std::pair<Atom, size_t> peek_property() {
        Atom type = None;
        int bits = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d_, win_, prop_, 0, 0, False, AnyPropertyType, &type, &bits, &n, &after, &data);
        if (data) XFree(data);
        return {type, after};
    }

    Converted convert(Atom target, bool check_size, size_t budget = SIZE_MAX) {
        Converted out;
        XDeleteProperty(d_, win_, prop_);
        XConvertSelection(d_, clipboard_, target, prop_, win_, CurrentTime);
        auto ev = wait_for(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == win_ &&
                       e.xselection.selection == clipboard_;
            },
            kAnswerWait);
        if (!ev) return out;
        out.answered = true;
        if (ev->xselection.property == None) return out;
        auto [type, size] = peek_property();
        if (type == incr_) return read_incr(budget, check_size);
        if (check_size && size > budget) {
            XDeleteProperty(d_, win_, prop_);
            log::debug(kTarget, "clipboard format left out of the snapshot: too large");
            return out;
        }
        out.entry = read_property(nullptr);
        return out;
    }

    // Receives data sent in steps; over the budget it is still drained, then left out.
    Converted read_incr(size_t budget, bool check_size) {
        Converted out;
        XDeleteProperty(d_, win_, prop_);  // starts the transfer
        ClipboardEntry whole;
        bool too_big = false;
        while (true) {
            auto ev = wait_for(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == prop_ &&
                           e.xproperty.state == PropertyNewValue;
                },
                kAnswerWait);
            if (!ev) return out;  // the owner stopped answering
            size_t n = 0;
            auto part = read_property(&n);
            if (!part) return out;
            if (n == 0) break;
            whole.type = part->type;
            whole.bits = part->bits;
            if (!too_big) {
                if (check_size && whole.data.size() + n > budget) {
                    too_big = true;
                    whole.data.clear();
                    whole.data.shrink_to_fit();
                } else {
                    whole.data += part->data;
                }
            }
        }
        out.answered = true;
        if (too_big) {
            log::debug(kTarget, "clipboard format left out of the snapshot: too large");
            return out;
        }
        out.entry = std::move(whole);
        return out;
    }

    void put_property(Window w, Atom prop, Atom type, int bits, const std::string& data, size_t from, size_t len) {
        std::vector<long> longs;
        std::vector<short> shorts;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + from;
        int items = static_cast<int>(len);
        if (bits == 32) {
            for (size_t i = 0; i + 4 <= len; i += 4) {
                uint32_t v;
                std::memcpy(&v, p + i, 4);
                longs.push_back(static_cast<long>(v));
            }
            p = reinterpret_cast<const unsigned char*>(longs.data());
            items = static_cast<int>(longs.size());
        } else if (bits == 16) {
            for (size_t i = 0; i + 2 <= len; i += 2) {
                uint16_t v;
                std::memcpy(&v, p + i, 2);
                shorts.push_back(static_cast<short>(v));
            }
            p = reinterpret_cast<const unsigned char*>(shorts.data());
            items = static_cast<int>(shorts.size());
        }
        XChangeProperty(d_, w, prop, type, bits, PropModeReplace, p, items);
    }

    void serve(const XSelectionRequestEvent& req) {
        Atom prop = req.property == None ? req.target : req.property;
        bool done = false;
        if (owned_ && req.selection == clipboard_) {
            if (req.target == targets_) {
                std::vector<long> list = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
                bool has_text = false, has_plain = false;
                for (auto& e : entries_) {
                    bool dup = false;
                    for (long a : list) dup = dup || a == static_cast<long>(e.format);
                    if (!dup) list.push_back(static_cast<long>(e.format));
                    has_text = has_text || e.format == utf8_;
                    has_plain = has_plain || e.format == text_plain_;
                }
                if (has_text && !has_plain) list.push_back(static_cast<long>(text_plain_));
                XChangeProperty(d_, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
                done = true;
            } else if (req.target == timestamp_) {
                long t = static_cast<long>(own_time_);
                XChangeProperty(d_, req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&t), 1);
                done = true;
            } else if (const ClipboardEntry* e = find_entry(req.target)) {
                Atom type = e->type ? static_cast<Atom>(e->type) : req.target;
                if (e->data.size() > chunk_) {
                    XSelectInput(d_, req.requestor, PropertyChangeMask);
                    long size = static_cast<long>(e->data.size());
                    XChangeProperty(d_, req.requestor, prop, incr_, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(&size), 1);
                    outgoing_.push_back(Outgoing{req.requestor, prop, type, e->bits, e->data, 0});
                } else {
                    put_property(req.requestor, prop, type, e->bits, e->data, 0, e->data.size());
                }
                done = true;
            }
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = req.display;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.property = done ? prop : None;
        reply.xselection.time = req.time;
        XSendEvent(d_, req.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    const ClipboardEntry* find_entry(Atom target) const {
        for (auto& e : entries_)
            if (e.format == target) return &e;
        if (target == text_plain_)
            for (auto& e : entries_)
                if (e.format == utf8_) return &e;
        return nullptr;
    }

    // The requestor took the last step of a transfer: send the next one (empty at the end).
    void next_chunk(Window w, Atom prop) {
        for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
            if (it->requestor != w || it->property != prop) continue;
            size_t len = std::min(chunk_, it->data.size() - it->offset);
            put_property(w, prop, it->type, it->bits, it->data, it->offset, len);
            it->offset += len;
            if (len == 0) {
                outgoing_.erase(it);
                bool more = false;
                for (auto& o : outgoing_) more = more || o.requestor == w;
                if (!more) XSelectInput(d_, w, NoEventMask);
            }
            XFlush(d_);
            return;
        }
    }

    Display* d_ = nullptr;
    Window win_ = 0;
    size_t limit_;
    size_t chunk_ = 65536;
    Atom clipboard_ = 0, targets_ = 0, multiple_ = 0, timestamp_ = 0, save_targets_ = 0, delete_ = 0, incr_ = 0,
         utf8_ = 0, text_plain_ = 0, mark_ = 0, pixmap_ = 0, bitmap_ = 0, drawable_ = 0, window_ = 0, prop_ = 0,
         stamp_ = 0;
    bool has_fixes_ = false;
    int fixes_event_base_ = 0;
    uint64_t count_ = 0;
    bool owned_ = false;
    Time own_time_ = CurrentTime;
    std::vector<ClipboardEntry> entries_;
    std::vector<Outgoing> outgoing_;
};

}  // namespace

std::unique_ptr<ClipboardBackend> make_x11_clipboard(size_t snapshot_limit) {
    return std::make_unique<X11Clipboard>(snapshot_limit);
}

}  // namespace mondrel::platform
