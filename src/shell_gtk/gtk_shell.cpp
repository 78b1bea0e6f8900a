#include "shell_gtk/gtk_shell.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "commands/dispatcher.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/tempdir.hpp"
#include "shell/capabilities.hpp"
#include "shell/events.hpp"
#include "shell/main_loop.hpp"
#include "shell/wire.hpp"

// The toolkit headers come last: Xlib defines macros (None, Status) that clash with ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#undef Status
#undef None

namespace mondrel::shell {

namespace {

constexpr const char* kTarget = "mondrel_lib::shell";
// The pages' ground colour (--ground), shown by a window before its page has drawn: without it a
// new window shows GTK's light grey for as long as the page takes to load.
constexpr GdkRGBA kPageGround{0x0b / 255.0, 0x0c / 255.0, 0x0e / 255.0, 1.0};
constexpr const char* kPageGroundCss = "window { background-color: #0b0c0e; }";

// The hook every page window gets before its own scripts run. Commands travel as JSON strings
// (never Blobs) to ipc://localhost/<command>; replies follow the wire form.
constexpr const char* kHookScript = R"JS((() => {
  const label = %LABEL%;
  async function call(name, args) {
    let res;
    try {
      res = await fetch('ipc://localhost/' + encodeURIComponent(name), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args ?? {}),
      });
    } catch (err) {
      throw `The app's back end can't be reached (${err && err.message ? err.message : err})`;
    }
    if (!res.ok) {
      const text = await res.text().catch(() => '');
      if (text === '') throw `The back end answered ${res.status} without a message`;
      let sentence = text;
      try {
        const v = JSON.parse(text);
        if (typeof v === 'string') sentence = v;
      } catch {}
      throw sentence;
    }
    const type = res.headers.get('Content-Type') || '';
    if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
    const text = await res.text();
    return text === '' ? null : JSON.parse(text);
  }
  const hook = {
    label,
    invoke: (command, args) => call(command, args),
    emit: (event, target, payload) =>
      target == null
        ? call('plugin:event|emit', { event, payload: payload ?? null })
        : call('plugin:event|emit_to', { event, target, payload: payload ?? null }),
    deliver: null,
  };
  Object.defineProperty(globalThis, '__QVR_SHELL__', { value: hook, writable: false, configurable: false });
})();)JS";

struct Win {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool hooked = false;
    bool loaded = false;
    // An overlay of fixed size: the user can't resize it, the program sizes it to its content.
    bool fixed = false;
    bool have_last = false;
    int last_x = 0, last_y = 0, last_w = 0, last_h = 0;
    // The recording mark: whether it is on, and the window's own icon to put back (may be none).
    bool marked = false;
    GdkPixbuf* own_icon = nullptr;
};

void respond(WebKitURISchemeRequest* req, int status, const std::string& ctype, const std::string& body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, gint64(body.size()));
    webkit_uri_scheme_response_set_status(r, guint(status), nullptr);
    if (!ctype.empty()) webkit_uri_scheme_response_set_content_type(r, ctype.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!ctype.empty()) soup_message_headers_append(h, "Content-Type", ctype.c_str());
    for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A job for the GTK thread's loop. GLib hands it over under locks of its own that ThreadSanitizer
// can't see (GLib isn't built with it), so a sanitizer build is told of the hand-over here.
gpointer new_job(std::function<void()> f) {
    auto* job = new std::function<void()>(std::move(f));
#if defined(__SANITIZE_THREAD__)
    __tsan_release(job);
#endif
    return job;
}
gboolean run_job(gpointer data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(data);
#endif
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool is_page_label(const std::string& l) { return l == "main" || l == "live" || l == "pill" || l == "recbar"; }

std::variant<std::string, WireReply> read_request_body(GInputStream* in, size_t limit) {
    auto refuse = [](int status, const std::string& sentence) {
        return WireReply{status, "application/json", json::write(json::Json(sentence))};
    };
    std::string body;
    char buf[65536];
    // One byte past the limit tells an over-long body; the rest stays unread.
    while (body.size() <= limit) {
        const size_t want = std::min(sizeof buf, limit + 1 - body.size());
        GError* err = nullptr;
        const gssize n = g_input_stream_read(in, buf, want, nullptr, &err);
        if (n < 0) {
            const std::string why = err ? err->message : "unknown error";
            if (err) g_error_free(err);
            return refuse(400, "The request body could not be read: " + why);
        }
        if (n == 0) return body;
        body.append(buf, size_t(n));
    }
    const std::string size = limit % (size_t(1) << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                             : std::to_string(limit) + " bytes";
    return refuse(413, "The request body is larger than " + size);
}

int small_icon_width() {
    gint w = 16, h = 16;
    if (!gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h)) return 16;
    return w;
}

struct GtkShell::Impl {
    GtkShell* self = nullptr;
    ShellOptions opt;
    std::thread::id main_id;
    WebKitWebContext* ctx = nullptr;
    std::map<std::string, std::unique_ptr<Win>> wins;
    Events::Subscription sub;
    std::thread event_pump;
    AppIndicator* indicator = nullptr;
    guint tray_check = 0;  // the one look for a tray host, pending
    GtkWidget* menu = nullptr;
    GtkWidget* activate_item = nullptr;  // hidden, always the menu's last item
    std::string tray_png;
    std::filesystem::path tray_dir;  // the indicator's image folder
    std::string tray_icon;           // the image name shown now
    // A connection of its own for pointer reads, so that they need not wait for GTK's thread.
    std::mutex pointer_m;
    Display* pointer_display = nullptr;
    std::string display_name;  // GDK's display, for that connection
    std::function<void(const std::string&)> on_menu;
    std::function<void()> on_activate;

    bool on_main_thread() const { return std::this_thread::get_id() == main_id; }

    // Set once the GTK loop has ended: nothing runs posted work any more, so a thread that asks
    // the GTK thread for something gets the default answer at once instead of waiting into the
    // program's stop (and past the shell's own end).
    std::atomic<bool> loop_ended{false};
    std::mutex answered_m;
    std::condition_variable answered;  // a synchronous job ran, or the loop ended

    // Nothing shows the icon without a tray host: a StatusNotifier watcher on the session bus (the
    // indicator is then connected) or an XEmbed tray on the X screen (the indicator's fallback).
    // Said once, after the indicator has had time to find either; a bare X server has neither.
    static gboolean check_tray_host(gpointer data) {
        auto* im = static_cast<Impl*>(data);
        im->tray_check = 0;
        gboolean connected = FALSE;
        g_object_get(im->indicator, "connected", &connected, nullptr);
        bool xembed = false;
        if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) {
            Display* xd = GDK_DISPLAY_XDISPLAY(d);
            const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xd));
            xembed = XGetSelectionOwner(xd, XInternAtom(xd, name.c_str(), False)) != 0;
        }
        if (connected) log::debug(kTarget, "tray host: a StatusNotifier watcher");
        else if (xembed) log::debug(kTarget, "tray host: an XEmbed tray");
        else log::info(kTarget, "no tray host: the tray icon can't be shown");
        return G_SOURCE_REMOVE;
    }

    // Always queued on the GTK thread's loop, in the order posted. (g_main_context_invoke would run the
    // job at once on the calling thread whenever the loop is between iterations: WebKit called off its
    // thread, and events overtaking each other.)
    void post(std::function<void()> job) {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new_job(std::move(job)), free_job);
    }

    // Runs `job` now on the GTK thread, else queues it there without waiting.
    void post_or_run(std::function<void()> job) {
        if (on_main_thread()) return job();
        post(std::move(job));
    }

    // Runs `f` on the GTK thread and waits for it (at most two seconds; then a default answer).
    // `f` may read the asking thread's locals, so it never runs once the ask is given up (the
    // time is out, or the loop ended and the shell's last drain meets the job): a job that has
    // begun is waited for instead.
    template <class F>
    auto sync(F f) -> decltype(f()) {
        using R = decltype(f());
        if (on_main_thread()) return f();
        auto fallback = [] {
            if constexpr (std::is_void_v<R>) return;
            else return R{};
        };
        if (loop_ended.load()) return fallback();
        enum class Stage { Queued, Running, Done, Dropped };
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto fut = task->get_future();
        auto stage = std::make_shared<Stage>(Stage::Queued);  // guarded by answered_m
        post([this, task, stage] {
            {
                std::lock_guard lk(answered_m);
                if (*stage == Stage::Dropped) return;
                *stage = Stage::Running;
            }
            (*task)();
            std::lock_guard lk(answered_m);
            *stage = Stage::Done;
            answered.notify_all();
        });
        std::unique_lock lk(answered_m);
        answered.wait_for(lk, std::chrono::seconds(2), [&] { return *stage == Stage::Done || loop_ended.load(); });
        if (*stage == Stage::Queued) {
            *stage = Stage::Dropped;
            return fallback();
        }
        answered.wait(lk, [&] { return *stage == Stage::Done; });
        lk.unlock();
        return fut.get();
    }

    void end_loop() {
        {
            std::lock_guard lk(answered_m);
            loop_ended = true;
        }
        answered.notify_all();
    }

    Win* find(const std::string& label) {
        auto it = wins.find(label);
        return it == wins.end() || !it->second->window ? nullptr : it->second.get();
    }
    Win* find_view(WebKitWebView* v) {
        for (auto& [_, w] : wins)
            if (w->view == v) return w.get();
        return nullptr;
    }
    static double scale_of(Win* w) { return std::max(1, gtk_widget_get_scale_factor(w->window)); }
    static GdkWindow* gdk_of(Win* w) { return gtk_widget_get_realized(w->window) ? gtk_widget_get_window(w->window) : nullptr; }

    // ---- schemes ----

    static void on_page(WebKitURISchemeRequest* req, gpointer data) {
        auto* im = static_cast<Impl*>(data);
        std::string uri = webkit_uri_scheme_request_get_uri(req);
        const std::string prefix = std::string(kDesktopOrigin);
        ui_assets::Response r;
        if (uri.rfind(prefix + "/", 0) == 0 && im->opt.pages) r = im->opt.pages(uri.substr(prefix.size()));
        if (r.status != 200) {
            respond(req, r.status, "text/plain", r.status == 404 ? "Not found" : "Failed", {});
            return;
        }
        std::vector<std::pair<std::string, std::string>> h;
        if (!r.csp.empty()) h.emplace_back("Content-Security-Policy", r.csp);
        h.emplace_back("Cache-Control", "no-store");
        respond(req, 200, r.content_type, r.body, h);
    }

    static void on_ipc(WebKitURISchemeRequest* req, gpointer data) {
        auto* im = static_cast<Impl*>(data);
        const std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", kDesktopOrigin}};
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
        Win* w = view ? im->find_view(view) : nullptr;
        const std::string label = w ? w->label : "";
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
        const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        const char* method = webkit_uri_scheme_request_get_http_method(req);
        if (!w || !w->hooked || !is_page_label(label) || (origin && std::string(origin) != kDesktopOrigin) ||
            !method || std::string(method) != "POST") {
            log::warn(kTarget, "a command request from a window without the page bridge was refused" +
                                   (label.empty() ? std::string() : " (" + label + ")"));
            respond(req, 403, "application/json", json::write(json::Json("Forbidden")), cors);
            return;
        }
        std::string uri = webkit_uri_scheme_request_get_uri(req);
        const std::string prefix = "ipc://localhost/";
        if (uri.rfind(prefix, 0) != 0) {
            auto nf = not_found("");
            respond(req, nf.status, nf.content_type, nf.body, cors);
            return;
        }
        std::string name = percent_decode(uri.substr(prefix.size()));
        std::string body;
        if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
            auto got = read_request_body(in);
            g_object_unref(in);
            if (auto* refused = std::get_if<WireReply>(&got)) {
                log::warn(kTarget, "a command request (" + name + ") was refused: " + refused->body);
                respond(req, refused->status, refused->content_type, refused->body, cors);
                return;
            }
            body = std::move(std::get<std::string>(got));
        }
        const char* ct = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
        auto read = read_body(name, ct ? ct : "", body);
        if (auto* e = std::get_if<WireReply>(&read)) {
            respond(req, e->status, e->content_type, e->body, cors);
            return;
        }
        commands::Body args = std::move(std::get<commands::Body>(read));
        g_object_ref(req);
        auto finish = [im, req, cors](WireReply r) {
            auto job = [req, cors, r] {
                respond(req, r.status, r.content_type, r.body, cors);
                g_object_unref(req);
            };
            if (im->on_main_thread()) job();
            else im->post(job);
        };
        if (name.rfind("plugin:", 0) == 0) {
            finish(to_wire(run_plugin(label, name.substr(7), args, *im->opt.events, *im->self)));
            return;
        }
        bool known = im->opt.dispatcher->invoke(name, std::move(args), label,
                                                [finish](commands::Answer a) { finish(to_wire(a)); });
        if (!known) finish(not_found(name));
    }

    // ---- events ----

    void deliver(const std::string& message) {
        const std::string js = "(() => { const h = globalThis.__QVR_SHELL__; if (h && typeof h.deliver === 'function') h.deliver(" +
                               message + "); })();";
        for (auto& [_, w] : wins)
            if (w->hooked && w->view)
                webkit_web_view_evaluate_javascript(w->view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
    }

    // ---- window signals ----

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Win*>(data);
        auto* im = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->window), "qvr-impl"));
        if (im && im->opt.on_window_event) return im->opt.on_window_event(w->label, lib::WindowEvent::CloseRequested);
        return FALSE;
    }
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Win*>(data);
        w->window = nullptr;
        w->view = nullptr;
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
        auto* w = static_cast<Win*>(data);
        auto* im = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->window), "qvr-impl"));
        if (!gtk_widget_get_visible(w->window)) return FALSE;
        const bool first = !w->have_last;
        const bool moved = ev->x != w->last_x || ev->y != w->last_y;
        const bool resized = ev->width != w->last_w || ev->height != w->last_h;
        w->have_last = true;
        w->last_x = ev->x, w->last_y = ev->y, w->last_w = ev->width, w->last_h = ev->height;
        if (first || !im || !im->opt.on_window_event) return FALSE;
        if (moved) im->opt.on_window_event(w->label, lib::WindowEvent::Moved);
        if (resized) im->opt.on_window_event(w->label, lib::WindowEvent::Resized);
        return FALSE;
    }
    static void on_scale(GObject*, GParamSpec*, gpointer data) {
        auto* w = static_cast<Win*>(data);
        auto* im = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->window), "qvr-impl"));
        if (im && im->opt.on_window_event) im->opt.on_window_event(w->label, lib::WindowEvent::ScaleFactorChanged);
    }
    static void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
        if (ev == WEBKIT_LOAD_FINISHED) static_cast<Win*>(data)->loaded = true;
    }
    static void on_hide(GtkWidget*, gpointer data) { static_cast<Win*>(data)->have_last = false; }

    static void fix_size(GtkWidget* win, int width, int height) {
        GdkGeometry g{};
        g.min_width = g.max_width = std::max(1, width);
        g.min_height = g.max_height = std::max(1, height);
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }

    // _NET_WM_STATE of a withdrawn window, so that it is in place before the first map.
    static void set_overlay_states(GdkWindow* gw) {
        Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
        Window xw = GDK_WINDOW_XID(gw);
        Atom atoms[3] = {XInternAtom(d, "_NET_WM_STATE_ABOVE", False), XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                         XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
        XChangeProperty(d, xw, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms), 3);
        XFlush(d);
    }

    // ---- monitors ----

    static mainwin::MonitorInfo info_of(GdkMonitor* m, bool primary) {
        mainwin::MonitorInfo i;
        const int s = std::max(1, gdk_monitor_get_scale_factor(m));
        GdkRectangle g, wa;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &wa);
        i.rect = {g.x * s, g.y * s, (g.x + g.width) * s, (g.y + g.height) * s};
        i.work = {wa.x * s, wa.y * s, (wa.x + wa.width) * s, (wa.y + wa.height) * s};
        i.scale = s;
        i.primary = primary;
        const char* model = gdk_monitor_get_model(m);
        i.name = model ? model : "";
        return i;
    }

    std::vector<mainwin::MonitorInfo> list_monitors() {
        std::vector<mainwin::MonitorInfo> out;
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return out;
        GdkMonitor* primary = gdk_display_get_primary_monitor(d);
        const int n = gdk_display_get_n_monitors(d);
        // Without a primary output, the first monitor stands in for it.
        if (!primary && n > 0) primary = gdk_display_get_monitor(d, 0);
        for (int k = 0; k < n; ++k) {
            GdkMonitor* m = gdk_display_get_monitor(d, k);
            out.push_back(info_of(m, m == primary));
        }
        return out;
    }

    std::optional<mainwin::MonitorInfo> monitor_of(Win* w) {
        GdkWindow* gw = gdk_of(w);
        GdkDisplay* d = gdk_display_get_default();
        if (!gw || !d) return std::nullopt;
        GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw);
        if (!m) return std::nullopt;
        GdkMonitor* primary = gdk_display_get_primary_monitor(d);
        if (!primary && gdk_display_get_n_monitors(d) > 0) primary = gdk_display_get_monitor(d, 0);
        return info_of(m, m == primary);
    }

    // Outer rectangle in logical pixels: the frame extents once realised, else the planned size.
    std::optional<GdkRectangle> outer_logical(Win* w) {
        GdkWindow* gw = gdk_of(w);
        if (!gw) return std::nullopt;
        GdkRectangle r;
        gdk_window_get_frame_extents(gw, &r);
        return r;
    }

    // The client size (logical) that gives the window an outer size (physical): the outer size
    // less the frame. An undecorated window has none: a size still on its way to the server (a
    // resize asked for and not yet configured, or asked for while the window is hidden) must not
    // pass for one.
    std::pair<int, int> client_size(Win* w, mainwin::Size outer) {
        const double s = scale_of(w);
        int fw = 0, fh = 0;
        if (gtk_window_get_decorated(GTK_WINDOW(w->window))) {
            gint cw = 0, ch = 0;
            gtk_window_get_size(GTK_WINDOW(w->window), &cw, &ch);
            if (auto r = outer_logical(w); r && r->width >= cw && r->height >= ch) fw = r->width - cw, fh = r->height - ch;
        }
        return {std::max(1, int(std::lround(outer.w / s)) - fw), std::max(1, int(std::lround(outer.h / s)) - fh)};
    }

    // Gives the window that client size (logical), an overlay of fixed size held at it, and puts
    // its outer top-left corner at `p` (physical).
    static void move_and_size(Win* w, mainwin::Point p, int width, int height) {
        const double s = scale_of(w);
        if (w->fixed) fix_size(w->window, width, height);
        gtk_window_resize(GTK_WINDOW(w->window), width, height);
        gtk_window_move(GTK_WINDOW(w->window), int(std::lround(p.x / s)), int(std::lround(p.y / s)));
    }

    // ---- tray ----

    static void on_menu_item(GtkMenuItem* item, gpointer data) {
        auto* im = static_cast<Impl*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qvr-id"));
        if (!id) return;
        if (std::string(id) == "__activate") {
            if (im->on_activate) im->on_activate();
            return;
        }
        if (im->on_menu) im->on_menu(id);
    }

    void fill_menu(GtkWidget* m, const std::vector<tray::Entry>& entries) {
        for (const auto& e : entries) {
            GtkWidget* item = nullptr;
            switch (e.kind) {
                case tray::Entry::Kind::Separator:
                    item = gtk_separator_menu_item_new();
                    break;
                case tray::Entry::Kind::Check:
                    item = gtk_check_menu_item_new_with_label(e.text.c_str());
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
                    break;
                case tray::Entry::Kind::Item:
                case tray::Entry::Kind::Submenu:
                    item = gtk_menu_item_new_with_label(e.text.c_str());
                    break;
            }
            if (e.kind == tray::Entry::Kind::Submenu) {
                GtkWidget* sub = gtk_menu_new();
                fill_menu(sub, e.children);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
            } else if (!e.id.empty()) {
                g_object_set_data_full(G_OBJECT(item), "qvr-id", g_strdup(e.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
            }
            if (!e.id.empty()) gtk_widget_set_name(item, e.id.c_str());
            gtk_widget_set_sensitive(item, e.enabled);
            gtk_menu_shell_append(GTK_MENU_SHELL(m), item);
            gtk_widget_show(item);
        }
    }
};

Result<std::unique_ptr<GtkShell>> GtkShell::start(ShellOptions options) {
    if (!options.dispatcher || !options.events) return Error("The window shell needs the dispatcher and the events");
    if (!gtk_init_check(nullptr, nullptr)) return Error("No display could be opened for the windows");
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return Error("The window shell needs an X11 display");
    std::unique_ptr<GtkShell> s(new GtkShell);
    s->impl_ = std::make_unique<Impl>();
    Impl& im = *s->impl_;
    im.self = s.get();
    im.opt = std::move(options);
    im.main_id = std::this_thread::get_id();
    if (const char* name = gdk_display_get_name(gdk_display_get_default())) im.display_name = name;

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* dm =
        im.opt.data_dir
            ? webkit_website_data_manager_new("base-data-directory", im.opt.data_dir->c_str(), "base-cache-directory",
                                              (*im.opt.data_dir + "/cache").c_str(), nullptr)
            : webkit_website_data_manager_new_ephemeral();
    im.ctx = webkit_web_context_new_with_website_data_manager(dm);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(dm);
    webkit_web_context_register_uri_scheme(im.ctx, kPagesScheme, &Impl::on_page, &im, nullptr);
    webkit_web_context_register_uri_scheme(im.ctx, kIpcScheme, &Impl::on_ipc, &im, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(im.ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kPagesScheme);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kIpcScheme);

    im.sub = im.opt.events->subscribe();
    Impl* p = &im;
    im.event_pump = std::thread([p, sub = im.sub] {
        while (auto e = sub->recv()) {
            std::string msg = e->to_json();
            p->post([p, msg] { p->deliver(msg); });
        }
    });
    return s;
}

GtkShell::~GtkShell() {
    if (!impl_) return;
    if (impl_->sub) impl_->opt.events->unsubscribe(impl_->sub);
    if (impl_->event_pump.joinable()) impl_->event_pump.join();
    for (auto& [_, w] : impl_->wins)
        if (w->window) {
            g_signal_handlers_disconnect_by_data(w->window, w.get());
            gtk_widget_destroy(w->window);
        }
    for (auto& [_, w] : impl_->wins)
        if (w->own_icon) g_object_unref(w->own_icon);
    impl_->wins.clear();
    if (impl_->tray_check) g_source_remove(impl_->tray_check);
    if (impl_->indicator) g_object_unref(impl_->indicator);
    // The indicator's images were ours alone: their folder goes with the indicator.
    if (!impl_->tray_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(impl_->tray_dir, ec);
    }
    if (impl_->ctx) g_object_unref(impl_->ctx);
    if (impl_->pointer_display) XCloseDisplay(impl_->pointer_display);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

Status GtkShell::open(const WindowSpec& spec) {
    Impl& im = *impl_;
    if (im.find(spec.label)) return Error("A window labelled " + spec.label + " exists already");
    auto w = std::make_unique<Win>();
    w->label = spec.label;
    w->hooked = is_page_label(spec.label);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!win) return Error("The window " + spec.label + " could not be created");
    w->window = win;
    g_object_set_data(G_OBJECT(win), "qvr-impl", &im);
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    // GTK never makes a window that is not resizable smaller than its web view's natural size,
    // which only grows: an overlay that shrinks to its content is resizable to GTK and held at
    // its size by equal minimum and maximum hints, which is what a window manager is told of a
    // window that is not resizable.
    w->fixed = spec.overlay && !spec.resizable;
    gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable || w->fixed);
    if (w->fixed) Impl::fix_size(win, spec.width, spec.height);
    else if (!spec.resizable) gtk_widget_set_size_request(win, spec.width, spec.height);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (w->hooked) {
        std::string src = kHookScript;
        src.replace(src.find("%LABEL%"), 7, json::write(json::Json(spec.label)));
        WebKitUserScript* us = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", im.ctx, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    w->view = view;
    WebKitSettings* ws = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(ws, FALSE);

    if (spec.overlay) {
        gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(win), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
        if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, v);
        gtk_widget_set_app_paintable(win, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else {
        if (!spec.decorated) gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
        if (spec.keep_above) gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
        if (spec.min_width > 0 || spec.min_height > 0) {
            GdkGeometry g{};
            g.min_width = std::max(1, spec.min_width);
            g.min_height = std::max(1, spec.min_height);
            gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
        }
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kPageGroundCss, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        webkit_web_view_set_background_color(view, &kPageGround);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    Win* raw = w.get();
    g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), raw);
    g_signal_connect(win, "destroy", G_CALLBACK(&Impl::on_destroy), raw);
    g_signal_connect(win, "configure-event", G_CALLBACK(&Impl::on_configure), raw);
    g_signal_connect(win, "notify::scale-factor", G_CALLBACK(&Impl::on_scale), raw);
    g_signal_connect(win, "hide", G_CALLBACK(&Impl::on_hide), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load), raw);

    if (spec.overlay) {
        gtk_widget_realize(win);
        GdkWindow* gw = gtk_widget_get_window(win);
        if (!gw) {
            gtk_widget_destroy(win);
            return Error("The window " + spec.label + " has no native window");
        }
        if (spec.click_through) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(win, empty);
            gdk_window_input_shape_combine_region(gw, empty, 0, 0);
            cairo_region_destroy(empty);
        }
        Impl::set_overlay_states(gw);
    }
    std::string url = std::string(kDesktopOrigin) + ui_assets::page_key(spec.page);
    webkit_web_view_load_uri(view, url.c_str());
    im.wins[spec.label] = std::move(w);
    return {};
}

int GtkShell::run(MainLoop& loop) {
    Impl* p = impl_.get();
    std::thread pump([p, &loop] {
        while (auto job = loop.next()) {
            p->post([j = std::move(*job), &loop] {
                j();
                if (loop.finished()) gtk_main_quit();
            });
        }
    });
    gtk_main();
    p->end_loop();
    loop.close();
    pump.join();
    return loop.code();
}

Status GtkShell::build_tray(const std::vector<tray::Entry>& entries, const std::string& tooltip,
                            const std::string& png, std::function<void(const std::string&)> on_menu,
                            std::function<void()> on_activate) {
    Impl& im = *impl_;
    im.on_menu = std::move(on_menu);
    im.on_activate = std::move(on_activate);
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return Error("The tray menu could not be created");
    im.fill_menu(menu, entries);
    gtk_widget_show_all(menu);
    im.menu = menu;

    // The indicator takes its image by name from a folder of ours.
    auto dir = make_temp_subdir("tray");
    if (!dir) return Error("The tray icon could not be created: " + dir.error().message);
    if (auto wr = fs::write_file(*dir / "mondrel-tray.png", png); !wr)
        return Error("The tray icon could not be created: " + wr.error().message);
    im.tray_png = png;
    im.tray_dir = *dir;
    im.tray_icon = "mondrel-tray";
    im.indicator = app_indicator_new("mondrel", "mondrel-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!im.indicator) return Error("The tray icon could not be created");
    app_indicator_set_icon_theme_path(im.indicator, dir->c_str());
    app_indicator_set_icon_full(im.indicator, "mondrel-tray", "Quevra Voice");
    // The indicator has no tooltip: its title carries the text.
    app_indicator_set_title(im.indicator, tooltip.c_str());
    app_indicator_set_menu(im.indicator, GTK_MENU(menu));
    // Its primary click is the secondary activation, aimed at a hidden item of ours.
    GtkWidget* activate = gtk_menu_item_new_with_label("Quevra Voice");
    g_object_set_data_full(G_OBJECT(activate), "qvr-id", g_strdup("__activate"), g_free);
    g_signal_connect(activate, "activate", G_CALLBACK(&Impl::on_menu_item), &im);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), activate);
    gtk_widget_hide(activate);
    im.activate_item = activate;
    app_indicator_set_secondary_activate_target(im.indicator, activate);
    app_indicator_set_status(im.indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (!im.tray_check) im.tray_check = g_timeout_add_seconds(3, &Impl::check_tray_host, &im);
    return {};
}

namespace {

// A PNG image decoded, owned by the caller; none when it isn't one.
GdkPixbuf* from_png(const std::string& png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* out = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) out = GDK_PIXBUF(g_object_ref(p));
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return out;
}

// The picture under the recording mark, owned by the caller (none when there is nothing to draw on).
GdkPixbuf* mark_base(GdkPixbuf* own, const std::string& tray_png) {
    if (own) return GDK_PIXBUF(g_object_ref(own));
    if (GList* list = gtk_window_get_default_icon_list()) {
        GdkPixbuf* best = nullptr;
        for (GList* k = list; k; k = k->next) {
            auto* p = GDK_PIXBUF(k->data);
            if (!best || gdk_pixbuf_get_width(p) > gdk_pixbuf_get_width(best)) best = p;
        }
        if (best) g_object_ref(best);
        g_list_free(list);
        if (best) return best;
    }
    return from_png(tray_png);
}

// The base picture at `size` pixels with the badge of the variant in its lower right corner.
GdkPixbuf* draw_mark(GdkPixbuf* base, int variant, int size = 32) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    if (base) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(base, size, size, GDK_INTERP_BILINEAR);
        if (scaled) {
            gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
            cairo_paint(cr);
            g_object_unref(scaled);
        }
    }
    const double cx = size * 0.72, cy = size * 0.72, r = size * 0.26;
    // A white ring keeps the badge apart from the picture beneath.
    cairo_arc(cr, cx, cy, r + 1.5, 0, 2 * G_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * G_PI);
    if (variant == 2) {
        cairo_set_source_rgba(cr, 0.16, 0.16, 0.18, 1);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        const double bw = r * 0.32, bh = r * 1.1;
        cairo_rectangle(cr, cx - bw * 1.5, cy - bh / 2, bw, bh);
        cairo_rectangle(cr, cx + bw * 0.5, cy - bh / 2, bw, bh);
        cairo_fill(cr);
    } else if (variant == 1) {
        cairo_set_source_rgba(cr, 0.55, 0.16, 0.16, 1);
        cairo_fill(cr);
    } else {
        cairo_set_source_rgba(cr, 0.90, 0.12, 0.12, 1);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    GdkPixbuf* out = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return out;
}

}  // namespace

std::string tray_variant_png(const std::string& png, tray::Variant variant) {
    if (variant == tray::Variant::Normal) return from_png(png) ? png : std::string();
    GdkPixbuf* base = from_png(png);
    if (!base) return {};
    GdkPixbuf* icon = nullptr;
    if (variant == tray::Variant::Paused) {
        icon = gdk_pixbuf_copy(base);
        if (icon) gdk_pixbuf_saturate_and_pixelate(base, icon, 0.0f, FALSE);
    } else {
        icon = draw_mark(base, variant == tray::Variant::RecordingPaused ? 2 : 0, gdk_pixbuf_get_width(base));
    }
    g_object_unref(base);
    if (!icon) return {};
    gchar* buf = nullptr;
    gsize len = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(icon, &buf, &len, "png", nullptr, nullptr);
    g_object_unref(icon);
    if (!saved) return {};
    std::string out(buf, len);
    g_free(buf);
    return out;
}

void GtkShell::update_tray(const std::vector<tray::Entry>& entries, const std::string& tooltip, tray::Variant variant) {
    Impl& im = *impl_;
    if (!im.indicator || !im.menu) return;
    GList* items = gtk_container_get_children(GTK_CONTAINER(im.menu));
    for (GList* k = items; k; k = k->next)
        if (GTK_WIDGET(k->data) != im.activate_item) gtk_widget_destroy(GTK_WIDGET(k->data));
    g_list_free(items);
    im.fill_menu(im.menu, entries);
    if (im.activate_item) gtk_menu_reorder_child(GTK_MENU(im.menu), im.activate_item, -1);
    app_indicator_set_title(im.indicator, tooltip.c_str());

    const std::string name =
        variant == tray::Variant::Normal ? "mondrel-tray" : std::string("mondrel-tray-") + tray::variant_name(variant);
    if (name == im.tray_icon) return;
    const std::filesystem::path file = im.tray_dir / (name + ".png");
    if (!std::filesystem::exists(file)) {
        // Drawn once per variant at the tray image's size; a failure keeps the icon as it is.
        const std::string picture = tray_variant_png(im.tray_png, variant);
        if (picture.empty() || !fs::write_file(file, picture)) return;
    }
    app_indicator_set_icon_full(im.indicator, name.c_str(), "Quevra Voice");
    im.tray_icon = name;
}

void GtkShell::set_indicator(const std::string& label, Mark mark, int variant) {
    Win* w = impl_->find(label);
    if (!w) return;
    GtkWindow* win = GTK_WINDOW(w->window);
    AtkObject* access = gtk_widget_get_accessible(w->window);
    if (mark == Mark::None) {
        if (!w->marked) return;
        gtk_window_set_icon(win, w->own_icon);
        if (w->own_icon) g_object_unref(w->own_icon);
        w->own_icon = nullptr;
        w->marked = false;
        if (access) atk_object_set_description(access, "");
        return;
    }
    if (!w->marked) {
        GdkPixbuf* own = gtk_window_get_icon(win);
        w->own_icon = own ? GDK_PIXBUF(g_object_ref(own)) : nullptr;
        w->marked = true;
    }
    GdkPixbuf* base = mark_base(w->own_icon, impl_->tray_png);
    GdkPixbuf* icon = draw_mark(base, mark == Mark::Paused ? 2 : variant);
    if (base) g_object_unref(base);
    if (icon) {
        gtk_window_set_icon(win, icon);
        g_object_unref(icon);
    }
    if (access) atk_object_set_description(access, mark == Mark::Paused ? "Recording paused" : "Recording");
}

// ---- shell::WindowHost ----

#define QVR_WIN(label)                       \
    Win* w = impl_->find(label);             \
    if (!w) return

void GtkShell::show(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_widget_show(w->window);
    });
}
void GtkShell::hide(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_widget_hide(w->window);
    });
}
void GtkShell::focus(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_window_present(GTK_WINDOW(w->window));
    });
}
void GtkShell::minimize(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_window_iconify(GTK_WINDOW(w->window));
    });
}
void GtkShell::start_dragging(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        GdkDisplay* d = gtk_widget_get_display(w->window);
        GdkDevice* ptr = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
        gint x = 0, y = 0;
        gdk_device_get_position(ptr, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
    });
}
void GtkShell::toggle_maximize(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        if (gtk_window_is_maximized(GTK_WINDOW(w->window))) gtk_window_unmaximize(GTK_WINDOW(w->window));
        else gtk_window_maximize(GTK_WINDOW(w->window));
    });
}
void GtkShell::set_size(const std::string& label, int width, int height) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_window_resize(GTK_WINDOW(w->window), std::max(1, width), std::max(1, height));
    });
}
void GtkShell::set_position(const std::string& label, int x, int y) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_window_move(GTK_WINDOW(w->window), x, y);
    });
}
void GtkShell::set_always_on_top(const std::string& label, bool on) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
    });
}
void GtkShell::restart() {
    if (impl_->opt.restart) impl_->opt.restart();
}

// ---- mainwin::Windows ----

bool GtkShell::exists(const std::string& label) {
    return impl_->sync([&] { return impl_->find(label) != nullptr; });
}
std::optional<bool> GtkShell::is_visible(const std::string& label) {
    return impl_->sync([&]() -> std::optional<bool> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        return gtk_widget_get_visible(w->window) != 0;
    });
}
std::optional<bool> GtkShell::is_minimized(const std::string& label) {
    return impl_->sync([&]() -> std::optional<bool> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        GdkWindow* gw = Impl::gdk_of(w);
        if (!gw) return false;
        return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}
std::optional<bool> GtkShell::is_maximized(const std::string& label) {
    return impl_->sync([&]() -> std::optional<bool> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        return gtk_window_is_maximized(GTK_WINDOW(w->window)) != 0;
    });
}
std::optional<mainwin::Point> GtkShell::outer_position(const std::string& label) {
    return impl_->sync([&]() -> std::optional<mainwin::Point> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        auto r = impl_->outer_logical(w);
        if (!r) return std::nullopt;
        const double s = Impl::scale_of(w);
        return mainwin::Point{int32_t(r->x * s), int32_t(r->y * s)};
    });
}
std::optional<mainwin::Size> GtkShell::outer_size(const std::string& label) {
    return impl_->sync([&]() -> std::optional<mainwin::Size> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        auto r = impl_->outer_logical(w);
        if (!r) return std::nullopt;
        const double s = Impl::scale_of(w);
        return mainwin::Size{uint32_t(std::max(0, r->width) * s), uint32_t(std::max(0, r->height) * s)};
    });
}
std::optional<mainwin::Size> GtkShell::inner_size(const std::string& label) {
    return impl_->sync([&]() -> std::optional<mainwin::Size> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        gint x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(w->window), &x, &y);
        const double s = Impl::scale_of(w);
        return mainwin::Size{uint32_t(std::max(0, x) * s), uint32_t(std::max(0, y) * s)};
    });
}
std::vector<mainwin::MonitorInfo> GtkShell::monitors() {
    return impl_->sync([&] { return impl_->list_monitors(); });
}
std::optional<mainwin::MonitorInfo> GtkShell::current_monitor(const std::string& label) {
    return impl_->sync([&]() -> std::optional<mainwin::MonitorInfo> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        return impl_->monitor_of(w);
    });
}
void GtkShell::move_to(const std::string& label, mainwin::Point p) {
    impl_->sync([&] {
        QVR_WIN(label);
        const double s = Impl::scale_of(w);
        gtk_window_move(GTK_WINDOW(w->window), int(std::lround(p.x / s)), int(std::lround(p.y / s)));
    });
}
void GtkShell::set_inner_size(const std::string& label, mainwin::Size sz) {
    impl_->sync([&] {
        QVR_WIN(label);
        const double s = Impl::scale_of(w);
        gtk_window_resize(GTK_WINDOW(w->window), std::max(1, int(std::lround(sz.w / s))),
                          std::max(1, int(std::lround(sz.h / s))));
    });
}
void GtkShell::set_inner_size_logical(const std::string& label, double width, double height) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_window_resize(GTK_WINDOW(w->window), std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height))));
    });
}
void GtkShell::set_min_inner_size_logical(const std::string& label, double width, double height) {
    impl_->sync([&] {
        QVR_WIN(label);
        GdkGeometry g{};
        g.min_width = std::max(1, int(std::lround(width)));
        g.min_height = std::max(1, int(std::lround(height)));
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &g, GDK_HINT_MIN_SIZE);
    });
}
void GtkShell::center(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        auto mon = impl_->monitor_of(w);
        if (!mon) {
            for (auto& m : impl_->list_monitors())
                if (m.primary) mon = m;
        }
        if (!mon) return;
        const double s = mon->scale > 0 ? mon->scale : 1.0;
        gint ww = 0, wh = 0;
        gtk_window_get_size(GTK_WINDOW(w->window), &ww, &wh);
        if (auto r = impl_->outer_logical(w); r && r->width > 0) ww = r->width, wh = r->height;
        const double ax = mon->work.left / s, ay = mon->work.top / s;
        const double aw = (double(mon->work.right) - mon->work.left) / s, ah = (double(mon->work.bottom) - mon->work.top) / s;
        gtk_window_move(GTK_WINDOW(w->window), int(std::lround(ax + (aw - ww) / 2)), int(std::lround(ay + (ah - wh) / 2)));
    });
}
void GtkShell::unminimize(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_window_deiconify(GTK_WINDOW(w->window));
    });
}
void GtkShell::maximize(const std::string& label) {
    impl_->sync([&] {
        QVR_WIN(label);
        gtk_window_maximize(GTK_WINDOW(w->window));
    });
}

std::optional<mainwin::MonitorInfo> GtkShell::foreground_monitor() {
    return impl_->sync([&]() -> std::optional<mainwin::MonitorInfo> {
        GdkDisplay* d = gdk_display_get_default();
        if (!d || gdk_display_get_n_monitors(d) == 0) return std::nullopt;
        GdkMonitor* primary = gdk_display_get_primary_monitor(d);
        if (!primary) primary = gdk_display_get_monitor(d, 0);
        GdkMonitor* m = nullptr;
        if (GDK_IS_X11_DISPLAY(d)) {
            // The window in front by the window manager's _NET_ACTIVE_WINDOW; its centre picks the
            // monitor (the nearest one when the centre lies outside every monitor).
            Display* xd = GDK_DISPLAY_XDISPLAY(d);
            const Window root = DefaultRootWindow(xd);
            const Atom active = XInternAtom(xd, "_NET_ACTIVE_WINDOW", True);
            Window front = 0;
            if (active != 0) {
                Atom type = 0;
                int format = 0;
                unsigned long n = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(xd, root, active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                        Success &&
                    data && format == 32 && n == 1)
                    front = *reinterpret_cast<Window*>(data);
                if (data) XFree(data);
            }
            if (front) {
                gdk_x11_display_error_trap_push(d);
                XWindowAttributes a{};
                int rx = 0, ry = 0;
                Window child = 0;
                if (XGetWindowAttributes(xd, front, &a) && XTranslateCoordinates(xd, front, root, 0, 0, &rx, &ry, &child)) {
                    const int s = std::max(1, gdk_monitor_get_scale_factor(primary));
                    m = gdk_display_get_monitor_at_point(d, (rx + a.width / 2) / s, (ry + a.height / 2) / s);
                }
                gdk_x11_display_error_trap_pop_ignored(d);
            }
        }
        if (!m) m = primary;
        return Impl::info_of(m, m == primary);
    });
}

void GtkShell::place(const std::string& label, mainwin::Point p, mainwin::Size outer, bool show) {
    impl_->post_or_run([im = impl_.get(), label, p, outer, show] {
        Win* w = im->find(label);
        if (!w) return;
        const auto [lw, lh] = im->client_size(w, outer);
        if (!w->fixed) gtk_widget_set_size_request(w->window, lw, lh);
        Impl::move_and_size(w, p, lw, lh);
        gtk_window_set_keep_above(GTK_WINDOW(w->window), TRUE);
        if (show) gtk_widget_show(w->window);
    });
}

void GtkShell::hide_now(const std::string& label) {
    impl_->post_or_run([im = impl_.get(), label] {
        if (Win* w = im->find(label)) gtk_widget_hide(w->window);
    });
}

void GtkShell::set_click_through(const std::string& label, bool through) {
    impl_->post_or_run([im = impl_.get(), label, through] {
        Win* w = im->find(label);
        if (!w) return;
        // An empty input shape lets every click through; no shape takes them all.
        cairo_region_t* empty = through ? cairo_region_create() : nullptr;
        gtk_widget_input_shape_combine_region(w->window, empty);
        if (GdkWindow* gw = Impl::gdk_of(w)) gdk_window_input_shape_combine_region(gw, empty, 0, 0);
        if (empty) cairo_region_destroy(empty);
    });
}

std::optional<double> GtkShell::scale_factor(const std::string& label) {
    return impl_->sync([&]() -> std::optional<double> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        return Impl::scale_of(w);
    });
}

std::optional<mainwin::Point> GtkShell::client_origin(const std::string& label) {
    return impl_->sync([&]() -> std::optional<mainwin::Point> {
        Win* w = impl_->find(label);
        if (!w) return std::nullopt;
        GdkWindow* gw = Impl::gdk_of(w);
        if (!gw) return std::nullopt;
        gint x = 0, y = 0;
        gdk_window_get_origin(gw, &x, &y);
        const double s = Impl::scale_of(w);
        return mainwin::Point{int32_t(x * s), int32_t(y * s)};
    });
}

void GtkShell::raise_on_top(const std::string& label) {
    impl_->post_or_run([im = impl_.get(), label] {
        Win* w = im->find(label);
        if (!w) return;
        gtk_window_set_keep_above(GTK_WINDOW(w->window), TRUE);
        if (GdkWindow* gw = Impl::gdk_of(w)) gdk_window_raise(gw);
    });
}

void GtkShell::move_resize(const std::string& label, mainwin::Point p, mainwin::Size outer) {
    impl_->post_or_run([im = impl_.get(), label, p, outer] {
        Win* w = im->find(label);
        if (!w) return;
        const auto [lw, lh] = im->client_size(w, outer);
        Impl::move_and_size(w, p, lw, lh);
    });
}

std::optional<mainwin::Pointer> GtkShell::pointer() {
    std::lock_guard lk(impl_->pointer_m);
    if (!impl_->pointer_display) impl_->pointer_display = XOpenDisplay(impl_->display_name.empty() ? nullptr : impl_->display_name.c_str());
    Display* d = impl_->pointer_display;
    if (!d) return std::nullopt;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return mainwin::Pointer{rx, ry, (mask & Button1Mask) != 0};
}

void GtkShell::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    const auto ms = guint(std::clamp<int64_t>(delay.count(), 0, G_MAXUINT));
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_job, new_job(std::move(task)), free_job);
}

void GtkShell::evaluate(const std::string& label, const std::string& script, std::function<void(Status)> done) {
    Win* w = impl_->find(label);
    if (!w || !w->view) return done(Error("There is no window " + label));
    auto* held = new std::function<void(Status)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::function<void(Status)>> cb(static_cast<std::function<void(Status)>*>(data));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
                g_object_unref(v);
                return (*cb)(Status{});
            }
            const std::string text = err && err->message ? err->message : "The script failed";
            if (err) g_error_free(err);
            (*cb)(Error(text));
        },
        held);
}

void GtkShell::close(const std::string& label) {
    if (Win* w = impl_->find(label)) gtk_widget_destroy(w->window);
}

_WebKitWebView* GtkShell::web_view(const std::string& label) {
    Win* w = impl_->find(label);
    return w ? w->view : nullptr;
}

unsigned long GtkShell::xid(const std::string& label) {
    Win* w = impl_->find(label);
    if (!w) return 0;
    GdkWindow* gw = Impl::gdk_of(w);
    return gw ? GDK_WINDOW_XID(gw) : 0;
}

std::optional<bool> GtkShell::is_active(const std::string& label) {
    Win* w = impl_->find(label);
    if (!w || !w->window) return std::nullopt;
    return gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE;
}

#ifdef MONDREL_GTK_SHELL_PROBE
// ---- probes for the shell's own tests (not in the program) ----

std::vector<std::string> GtkShell::tray_menu_texts() {
    return impl_->sync([&] {
        std::vector<std::string> out;
        if (!impl_->menu) return out;
        GList* items = gtk_container_get_children(GTK_CONTAINER(impl_->menu));
        for (GList* k = items; k; k = k->next) {
            GtkWidget* item = GTK_WIDGET(k->data);
            if (item == impl_->activate_item) continue;
            if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
                out.emplace_back("-");
                continue;
            }
            // The text as shown: the label's own text, after any mnemonic marks were taken out.
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
            const char* text = child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child))
                                                             : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
            out.emplace_back(text ? text : "");
        }
        g_list_free(items);
        return out;
    });
}

std::string GtkShell::tray_icon_file() {
    return impl_->sync([&] {
        if (!impl_->indicator) return std::string();
        return (impl_->tray_dir / (impl_->tray_icon + ".png")).string();
    });
}

std::string GtkShell::tray_tooltip() {
    return impl_->sync([&] {
        const char* t = impl_->indicator ? app_indicator_get_title(impl_->indicator) : nullptr;
        return std::string(t ? t : "");
    });
}

bool GtkShell::pump_until(const std::function<bool()>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) break;
        g_usleep(2000);
    }
    return true;
}

bool GtkShell::loaded(const std::string& label) {
    Win* w = impl_->find(label);
    return w && w->loaded;
}

Result<std::string> GtkShell::run_script(const std::string& label, const std::string& body, int timeout_ms) {
    Win* w = impl_->find(label);
    if (!w) return Error("no window " + label);
    struct Out {
        bool done = false;
        std::string value;
        std::string error;
    };
    // Shared with the callback, which may come after a timed-out wait.
    auto* outp = new std::shared_ptr<Out>(std::make_shared<Out>());
    std::shared_ptr<Out> keep = *outp;
    Out& out = *keep;
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<Out>*>(data);
            Out* o = holder->get();
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (!v) {
                o->error = err ? err->message : "script failed";
                if (err) g_error_free(err);
            } else {
                char* j = jsc_value_to_json(v, 0);
                o->value = j ? j : "null";
                g_free(j);
                g_object_unref(v);
            }
            o->done = true;
            delete holder;
        },
        outp);
    if (!pump_until([&] { return out.done; }, timeout_ms)) return Error("the script did not finish in time");
    if (!out.error.empty()) return Error(out.error);
    return out.value;
}

#endif  // MONDREL_GTK_SHELL_PROBE

}  // namespace mondrel::shell
