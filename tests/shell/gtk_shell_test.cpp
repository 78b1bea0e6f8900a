// The desktop shell in this process under a private X server: pages from our scheme, commands
// through the window's hook with the label of the calling web view, events into the page, the
// print windows without a bridge, and the overlay windows' X11 attributes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "commands/dispatcher.hpp"
#include "appconfig/app_context.hpp"
#include "commands/info.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "shell/events.hpp"
#include "shell_gtk/gtk_shell.hpp"
#include "shell/xvfb_kit.hpp"
#include "livewin/livewin.hpp"
#include "livewin/port.hpp"
#include "ports/ports.hpp"
#include "pill/pill.hpp"
#include "recbar/bar.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"
#include "tray/menu.hpp"

#include <gio/gio.h>
#include <png.h>

#include <cmath>
#include <filesystem>

using namespace mondrel;
using namespace mondrel::desktoptest;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; connect-src ipc: http://ipc.localhost; script-src 'self'";

ui_assets::Response test_pages(const std::string& path) {
    ui_assets::Response r;
    r.status = 200;
    if (path == "/index.html" || path == "/pill.html" || path == "/recbar.html" || path == "/live.html" ||
        path == "/print.html") {
        r.content_type = "text/html; charset=utf-8";
        r.csp = kPolicy;
        r.body = "<!doctype html><html><head><script src=\"/t.js\"></script></head><body><p>page " + path +
                 "</p><script>window.inlineRan = true;</script></body></html>";
    } else if (path == "/t.js") {
        r.content_type = "text/javascript";
        r.body = "window.externalRan = true;";
    } else {
        r.status = 404;
    }
    return r;
}

struct GtkShellTest : ::testing::Test {
    Xvfb x;
    shell::Events events;
    commands::Env env;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    std::unique_ptr<shell::GtkShell> gtk;
    std::atomic<int> app_info_calls{0};
    std::vector<std::string> labels;
    // The windows' events, for the tests that want them.
    std::function<bool(const std::string&, lib::WindowEvent)> window_events;

    void SetUp() override {
        // GTK opens one display per process: ctest runs every test in a process of its own.
        static bool used = false;
        if (used) GTEST_SKIP() << "run one test per process (as ctest does)";
        used = true;
        ASSERT_TRUE(x.ok());
        env.events = &events;
        env.data_dir = "/tmp/qvr-test-data";
        env.state_registered = true;
        dispatcher = std::make_unique<commands::Dispatcher>(env);
        commands::register_info_commands(*dispatcher);
        dispatcher->set_handler("hide_main", [this](commands::Call& c) {
            labels.push_back(c.label());
            return commands::Answer::error("The window can't be hidden now");
        });
        dispatcher->set_handler("providers", [this](commands::Call& c) {
            ++app_info_calls;
            labels.push_back(c.label());
            return commands::Answer::value(json::Json{{"ok", true}});
        });
        dispatcher->set_handler("recordings_folder", [](commands::Call&) { return commands::Answer::raw({1, 2, 255}); });
        dispatcher->set_handler("check_updates", [](commands::Call& c) {
            // An asynchronous command: the answer comes from a worker thread.
            auto n = c.i64("n");
            if (!n) return commands::Answer::error(n.error().message);
            return commands::Answer::value(json::Json{{"twice", *n * 2}});
        });
        shell::ShellOptions o;
        o.dispatcher = dispatcher.get();
        o.events = &events;
        o.pages = test_pages;
        o.on_window_event = [this](const std::string& label, lib::WindowEvent e) {
            return window_events ? window_events(label, e) : false;
        };
        auto s = shell::GtkShell::start(o);
        ASSERT_TRUE(s) << s.error().message;
        gtk = std::move(*s);
        env.windows = gtk.get();
        events.keep_history(true);
    }
    void TearDown() override { gtk.reset(); }

    void open(const shell::WindowSpec& spec) {
        ASSERT_TRUE(gtk->open(spec));
        ASSERT_TRUE(gtk->pump_until([&] { return gtk->loaded(spec.label); }, 20000)) << spec.label;
    }
    // Whether the window shows at exactly this place and size within five seconds, and if not
    // where it is.
    struct Box {
        int x, y, w, h;
    };
    ::testing::AssertionResult settles_at(unsigned long id, Box b) {
        std::optional<WinInfo> last;
        const bool there = gtk->pump_until([&] {
            last = std::nullopt;
            for (auto& w : windows())
                if (w.id == id) last = w;
            return last && last->mapped && last->x == b.x && last->y == b.y && last->width == b.w && last->height == b.h;
        }, 5000);
        if (there) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "not " << b.w << "x" << b.h << " at " << b.x << "," << b.y << ": the window is "
               << (last ? std::to_string(last->width) + "x" + std::to_string(last->height) + " at " +
                              std::to_string(last->x) + "," + std::to_string(last->y) + (last->mapped ? "" : ", hidden")
                        : std::string("gone"));
    }
    std::string js(const std::string& label, const std::string& body) {
        auto r = gtk->run_script(label, body);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? *r : "";
    }
};

// The recording bar's and the live window's way into the shell, a test's application state and
// a recording that runs.
struct BarHost final : recbar::Host, livewin::Host {
    shell::GtkShell* g;
    shell::Events& events;
    state::AppState& app;
    BarHost(shell::GtkShell* g, shell::Events& events, state::AppState& app) : g(g), events(events), app(app) {}
    void emit_to(const std::string& label, const std::string& event, const json::OJson& payload) override {
        events.emit_to(label, event, payload);
    }
    void emit_all(const std::string& event, const json::OJson& payload) override { events.emit(event, payload); }
    state::AppState* state() override { return &app; }
    void later_on_main(std::function<void()> task) override { g->post_after(std::chrono::milliseconds(0), std::move(task)); }
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        g->post_after(delay, std::move(task));
    }
    Status create_window(bool pin) override {
        shell::WindowSpec live{"live", "live.html", "Quevra Voice live", 760, 760};
        live.decorated = false;
        live.keep_above = pin;
        live.min_width = 380;
        live.min_height = 320;
        return g->open(live);
    }
    std::optional<int64_t> recording_note_id() override { return 42; }
    void on_main(std::function<void()> task) override { task(); }
};

}  // namespace

TEST_F(GtkShellTest, PageCallsCommandsThroughItsHook) {
    open({"main", "index.html", "Quevra Voice", 800, 600});
    EXPECT_EQ(js("main", "return __QVR_SHELL__.label;"), "\"main\"");
    std::string info = js("main", "return await __QVR_SHELL__.invoke('app_info', {});");
    auto v = json::parse(info);
    ASSERT_TRUE(v) << info;
    EXPECT_EQ((*v)["data_dir"], "/tmp/qvr-test-data");
    EXPECT_TRUE((*v)["version"].is_string());
    // A rejection gives the sentence; an unknown name the not-found sentence.
    EXPECT_EQ(js("main", "try { await __QVR_SHELL__.invoke('hide_main', {}); return 'resolved'; } catch (e) { return e; }"),
              "\"The window can't be hidden now\"");
    EXPECT_EQ(js("main", "try { await __QVR_SHELL__.invoke('no_such', {}); return 'resolved'; } catch (e) { return e; }"),
              "\"Command no_such not found\"");
    // Bytes arrive as an ArrayBuffer; an asynchronous command's answer comes back from its worker.
    EXPECT_EQ(js("main", "return Array.from(new Uint8Array(await __QVR_SHELL__.invoke('recordings_folder', {})));"),
              "[1,2,255]");
    EXPECT_EQ(js("main", "return await __QVR_SHELL__.invoke('check_updates', {n: 21});"), R"({"twice":42})");
    // The label comes from the web view, whatever the page claims.
    EXPECT_EQ(js("main", "await fetch('ipc://localhost/providers', {method: 'POST', headers: {'X-Quevra-Window': 'pill'}, "
                         "body: '{}'}); return 1;"),
              "1");
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "main"}));
    // A refused shell operation answers its sentence; the page's own emit reaches the hub.
    EXPECT_EQ(js("main", "try { await __QVR_SHELL__.invoke('plugin:window|close', {}); return 'x'; } catch (e) { return e; }"),
              "\"window.close not allowed\"");
    js("main", "await __QVR_SHELL__.emit('hello', 'pill', {a: 1}); return 0;");
    auto h = events.history();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.back().to_json(), R"({"event":"hello","payload":{"a":1},"target":"pill"})");
}

TEST_F(GtkShellTest, PolicyHeaderBlocksInlineScripts) {
    open({"main", "index.html", "Quevra Voice", 800, 600});
    EXPECT_EQ(js("main", "return [window.externalRan === true, window.inlineRan === true, location.origin];"),
              "[true,false,\"qvr://localhost\"]");
}

TEST_F(GtkShellTest, EventsReachThePageListener) {
    open({"main", "index.html", "Quevra Voice", 800, 600});
    js("main", "window.got = []; __QVR_SHELL__.deliver = (m) => window.got.push(m); return 0;");
    events.emit_to("main", "navigate", json::Json("updates"));
    events.emit("other", json::Json(nullptr));
    ASSERT_TRUE(gtk->pump_until(
        [&] {
            auto r = gtk->run_script("main", "return window.got.length;");
            return r && *r == "2";
        },
        10000));
    auto got_json = json::parse(js("main", "return window.got;"));
    ASSERT_TRUE(got_json);
    EXPECT_EQ(*got_json, *json::parse(R"([{"event":"navigate","payload":"updates","target":"main"},
                                          {"event":"other","payload":null,"target":null}])"));
}

TEST_F(GtkShellTest, PrintWindowCannotReachCommands) {
    open({"pdf0", "print.html", "Quevra Voice export", 400, 300});
    EXPECT_EQ(js("pdf0", "return typeof globalThis.__QVR_SHELL__;"), "\"undefined\"");
    EXPECT_EQ(js("pdf0", "try { const r = await fetch('ipc://localhost/providers', {method: 'POST', body: '{}'}); "
                         "return r.status; } catch (e) { return 'failed'; }"),
              "403");
    EXPECT_EQ(app_info_calls.load(), 0);
    EXPECT_TRUE(labels.empty());
}

TEST_F(GtkShellTest, OverlaysAreFramelessAboveAndHidden) {
    shell::WindowSpec pill{"pill", "pill.html", "Quevra Voice", 220, 56};
    pill.resizable = false;
    pill.overlay = true;
    pill.click_through = true;
    shell::WindowSpec bar{"recbar", "recbar.html", "Quevra Voice recording", 460, 64};
    bar.resizable = false;
    bar.overlay = true;
    ASSERT_TRUE(gtk->open(pill));
    ASSERT_TRUE(gtk->open(bar));
    gtk->pump_until([] { return false; }, 200);
    struct Want {
        const char* label;
        int w, h;
        bool input;
    };
    for (Want want : {Want{"pill", 220, 56, false}, Want{"recbar", 460, 64, true}}) {
        unsigned long id = gtk->xid(want.label);
        ASSERT_NE(id, 0u) << want.label;
        WinInfo info;
        for (auto& w : windows())
            if (w.id == id) info = w;
        EXPECT_FALSE(info.mapped) << want.label;
        EXPECT_EQ(info.width, want.w) << want.label;
        EXPECT_EQ(info.height, want.h) << want.label;
        auto states = atom_list(id, "_NET_WM_STATE");
        EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end()) << want.label;
        EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end()) << want.label;
        auto motif = motif_hints(id);
        ASSERT_GE(motif.size(), 3u) << want.label;
        EXPECT_TRUE(motif[0] & 2) << want.label;  // decorations given
        EXPECT_EQ(motif[2], 0) << want.label;     // and none
        if (want.input) EXPECT_GT(input_rectangles(id), 0) << want.label;
        else EXPECT_EQ(input_rectangles(id), 0) << want.label;
    }
    // Shown, the pill still lets clicks through.
    gtk->show("pill");
    gtk->pump_until([] { return false; }, 200);
    EXPECT_EQ(input_rectangles(gtk->xid("pill")), 0);
    // The deliver-text step's view of focus: the bar (never shown) is not the active window,
    // and a window that doesn't exist has no answer.
    EXPECT_EQ(gtk->is_active("recbar"), std::optional<bool>(false));
    EXPECT_EQ(gtk->is_active("live"), std::nullopt);
    gtk->show("recbar");
    gtk->focus("recbar");
    EXPECT_TRUE(gtk->pump_until([&] { return gtk->is_active("recbar") == std::optional<bool>(true); }, 3000));
}

TEST_F(GtkShellTest, TrayBuildsWithoutATrayHost) {
    std::vector<std::string> chosen;
    const std::string png(64, 'x');
    auto st = gtk->build_tray(tray::menu(settings::Settings::defaults()), tray::tooltip("Ctrl+Space"), png,
                              [&](const std::string& id) { chosen.push_back(id); }, [] {});
    EXPECT_TRUE(st) << (st ? "" : st.error().message);
    EXPECT_TRUE(chosen.empty());
}

TEST_F(GtkShellTest, TrayUpdateReplacesTheMenuTooltipAndIcon) {
    const std::string png = tray::pick_png(lib::default_icon_source().pngs(), 16);
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(gtk->build_tray(tray::menu(settings::Settings::defaults()), tray::tooltip("Ctrl+Space"), png,
                                [](const std::string&) {}, [] {}));
    const std::string plain_file = gtk->tray_icon_file();
    EXPECT_EQ(testkit::read_text(plain_file), png);
    const std::vector<std::string> before = gtk->tray_menu_texts();
    ASSERT_EQ(before.size(), 13u);
    EXPECT_EQ(before[0], "Start recording");
    EXPECT_EQ(gtk->tray_tooltip(), "Quevra Voice \xE2\x80\x94 Ctrl+Space to dictate");

    auto s = settings::Settings::defaults();
    s.notes.bar_hotkey = "Ctrl+Alt+B";
    tray::Condition rec;
    rec.recording = tray::Condition::Recording::Running;
    // Twice: the second update replaces the first one's items rather than adding to them.
    gtk->update_tray(tray::menu(s, rec), tray::tooltip("Ctrl+Space", rec), tray::Variant::Recording);
    gtk->update_tray(tray::menu(s, rec), tray::tooltip("Ctrl+Space", rec), tray::Variant::Recording);
    EXPECT_EQ(gtk->tray_menu_texts(),
              (std::vector<std::string>{"Stop recording", "Show recording bar (Ctrl+Alt+B)", "Reset bar position", "-",
                                        "Copy last transcription", "Recent", "-", "Open Quevra Voice", "Pause dictation",
                                        "Check for updates", "Help", "-", "Quit"}));
    EXPECT_EQ(gtk->tray_tooltip(), "Quevra Voice \xC2\xB7 Recording a note. Click to show the recording bar.");

    // The recording variant: another image of the same size; the plain one comes back after.
    const std::string marked_file = gtk->tray_icon_file();
    EXPECT_NE(marked_file, plain_file);
    const std::string marked = testkit::read_text(marked_file);
    ASSERT_GE(marked.size(), 24u);
    EXPECT_EQ(marked.substr(1, 3), "PNG");
    EXPECT_EQ(marked.substr(16, 4), png.substr(16, 4));  // the IHDR width
    EXPECT_NE(marked, png);
    gtk->update_tray(tray::menu(s), tray::tooltip("Ctrl+Space"), tray::Variant::Normal);
    EXPECT_EQ(gtk->tray_icon_file(), plain_file);
    EXPECT_EQ(gtk->tray_menu_texts()[0], "Start recording");

    // Paused dictation: the grey picture, the tick and its tooltip; "&" and "_" show once each.
    tray::Condition paused;
    paused.dictation_paused = true;
    paused.update_ready = true;
    s.notes.bar_hotkey = "Ctrl+&_B";
    gtk->update_tray(tray::menu(s, paused), tray::tooltip("Ctrl+Space", paused), tray::variant(paused));
    EXPECT_EQ(stdfs::path(gtk->tray_icon_file()).filename(), "mondrel-tray-paused.png");
    EXPECT_EQ(testkit::read_text(gtk->tray_icon_file()), shell::tray_variant_png(png, tray::Variant::Paused));
    EXPECT_EQ(gtk->tray_tooltip(), "Quevra Voice \xE2\x80\x94 dictation paused");
    const auto texts = gtk->tray_menu_texts();
    ASSERT_EQ(texts.size(), 13u);
    EXPECT_EQ(texts[1], "Show recording bar (Ctrl+&_B)");
    EXPECT_EQ(texts[9], "Update ready \xE2\x80\x94 Restart Quevra Voice");

    // The images' folder goes with the shell.
    const stdfs::path folder = stdfs::path(gtk->tray_icon_file()).parent_path();
    ASSERT_TRUE(stdfs::exists(folder));
    gtk.reset();
    EXPECT_FALSE(stdfs::exists(folder));
}

// The pill through the real window layer: a notice maps it at its computed place with an empty
// input shape, an error takes clicks, and a result hides it on GTK's own timer.
TEST_F(GtkShellTest, PillStatesPlaceTheWindowAndSwitchItsClicks) {
    shell::WindowSpec spec{"pill", "pill.html", "Quevra Voice pill", 220, 56};
    spec.resizable = false;
    spec.overlay = true;
    spec.click_through = true;
    open(spec);
    // Its events to the page, its timer on GTK's own.
    struct Host final : pill::Host {
        shell::Events& events;
        shell::GtkShell* g;
        Host(shell::Events& events, shell::GtkShell* g) : events(events), g(g) {}
        void emit(const json::OJson& e) override { events.emit_to("pill", "pill", e); }
        settings::Settings settings() override { return settings::Settings::defaults(); }
        void after(std::chrono::milliseconds delay, std::function<void()> task) override {
            g->post_after(delay, std::move(task));
        }
        uint64_t window_id() override { return 0; }
    } host(events, gtk.get());
    pill::Pill p(pill::Deps{gtk.get(), &host});
    const unsigned long id = gtk->xid("pill");
    ASSERT_NE(id, 0u);
    auto info = [id]() -> std::optional<WinInfo> {
        for (auto& w : windows())
            if (w.id == id) return w;
        return std::nullopt;
    };
    EXPECT_TRUE(p.set_state(dictation::pill::Notice{"Saved"}));
    // Bottom centre of the 1920 x 1080 screen (no panels): (1920 - 220) / 2, 1080 - 56 - 12.
    EXPECT_TRUE(gtk->pump_until([&] {
        auto w = info();
        return w && w->mapped && w->x == 850 && w->y == 1012 && w->width == 220 && w->height == 56;
    }, 5000));
    EXPECT_EQ(input_rectangles(id), 0);
    p.set_state(dictation::pill::Error{"The key is taken", "dictation"});
    EXPECT_TRUE(gtk->pump_until([&] { return input_rectangles(id) > 0; }, 3000));
    p.set_state(dictation::pill::Done{"copied", std::nullopt, std::nullopt});
    EXPECT_TRUE(gtk->pump_until([&] { return input_rectangles(id) == 0; }, 3000));
    EXPECT_TRUE(gtk->pump_until([&] { auto w = info(); return w && !w->mapped; }, 5000));
    EXPECT_FALSE(p.shown());
    EXPECT_EQ(p.generation(), 3u);
}

// The pill takes exactly the size it is placed at, smaller or larger than the one it opened
// with, at exactly the place it is given.
TEST_F(GtkShellTest, PillTakesEveryPlacedSizeShrinkingIncluded) {
    shell::WindowSpec spec{"pill", "pill.html", "Quevra Voice pill", 220, 56};
    spec.resizable = false;
    spec.overlay = true;
    spec.click_through = true;
    open(spec);
    const unsigned long id = gtk->xid("pill");
    ASSERT_NE(id, 0u);
    for (Box s : {Box{850, 1012, 220, 56}, Box{937, 1030, 46, 38}, Box{736, 1004, 448, 64}, Box{937, 1030, 46, 38}}) {
        gtk->place("pill", {s.x, s.y}, {uint32_t(s.w), uint32_t(s.h)}, true);
        EXPECT_TRUE(settles_at(id, s));
    }
}

// The live window (frameless, resizable) moved and sized twice in a row, as when it follows the
// bar: the second size is asked for while the first is still on its way to the server, before the
// window first shows, while it shows and while it is hidden, and the window ends at exactly the
// last place and size.
TEST_F(GtkShellTest, LiveWindowTakesAMoveResizeRightAfterASizeChange) {
    shell::WindowSpec spec{"live", "live.html", "Quevra Voice live", 760, 760};
    spec.decorated = false;
    spec.min_width = 380;
    spec.min_height = 320;
    open(spec);
    auto move_resize = [&](Box b) { gtk->move_resize("live", {b.x, b.y}, {uint32_t(b.w), uint32_t(b.h)}); };

    // Before the first map: the opening size, then the docked one, then the window shows.
    move_resize({1144, 446, 760, 560});
    move_resize({1124, 406, 780, 600});
    gtk->show("live");
    const unsigned long id = gtk->xid("live");
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(settles_at(id, {1124, 406, 780, 600}));
    // While it shows: two sizes back to back, the second larger or smaller than the first.
    for (auto [first, then] : {std::pair<Box, Box>{{1000, 300, 700, 500}, {900, 200, 820, 640}},
                               {{1100, 400, 800, 660}, {1200, 450, 600, 420}},
                               {{1200, 450, 600, 420}, {1180, 430, 640, 460}}}) {
        move_resize(first);
        move_resize(then);
        EXPECT_TRUE(settles_at(id, then));
    }
    // Hidden (minimised to the bar), made smaller than it showed, then larger, and shown again.
    gtk->hide("live");
    move_resize({1000, 300, 560, 400});
    move_resize({1040, 320, 760, 560});
    gtk->show("live");
    EXPECT_TRUE(settles_at(id, {1040, 320, 760, 560}));
}

// The recording bar and the live window through the real window layer: the first recording maps
// the bar at its spot, the live window docks above it, and a move of the live window by someone
// else undocks it in settings.json.
TEST_F(GtkShellTest, RecordingBarMapsAtItsSpotAndAMovedLiveWindowUndocks) {
    shell::WindowSpec spec{"recbar", "recbar.html", "Quevra Voice recording", 460, 64};
    spec.resizable = false;
    spec.overlay = true;
    open(spec);
    testkit::TempDir data;
    state::AppState app(data.path(), settings::Settings::defaults());
    BarHost host(gtk.get(), events, app);
    recbar::Bar bar(recbar::Deps{gtk.get(), &host, nullptr});
    livewin::LiveWindow live(livewin::Deps{gtk.get(), &host, &host, &bar});
    bar.set_follower(&live);
    window_events = [&](const std::string& label, lib::WindowEvent e) {
        return label == "live" ? live.on_window_event(e) : false;
    };
    auto info = [](unsigned long id) -> std::optional<WinInfo> {
        for (auto& w : windows())
            if (w.id == id) return w;
        return std::nullopt;
    };

    // The pointer and its left button, read from another thread while GTK's is busy here.
    for (const auto& [args, down] : {std::pair<std::vector<std::string>, bool>{{"mousemove", "123", "456"}, false},
                                     {{"mousedown", "1"}, true},
                                     {{"mouseup", "1"}, false}}) {
        std::vector<std::string> cmd{"xdotool"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        auto r = proc::run(cmd);
        ASSERT_TRUE(r && r->exit_code == 0);
        auto p = std::async(std::launch::async, [&] { return gtk->pointer(); }).get();
        EXPECT_EQ(p, (mainwin::Pointer{123, 456, down})) << args[0];
    }

    bar.apply_state(*json::parse_ordered(
        R"({"state":"recording","id":42,"elapsed_ms":0,"paused":false,"me":0.0,"them":0.0,"mic":true,)"
        R"("system":false,"notice":null,"toast":null,"still":null,"ending":null,"ending_of":0,"back":null})"));
    // No panels on this screen: the card's right edge 16 px from the screen's, its bottom 16 px up.
    const unsigned long bar_id = gtk->xid("recbar");
    EXPECT_TRUE(gtk->pump_until([&] {
        auto w = info(bar_id);
        return w && w->mapped && w->x == 1920 - 16 - 300 && w->y == 1080 - 16 - 52 - 6 && w->width == 460 &&
               w->height == 64;
    }, 5000));

    live.show(true);
    ASSERT_TRUE(gtk->pump_until([&] { return gtk->xid("live") != 0; }, 5000));
    const unsigned long live_id = gtk->xid("live");
    // Above the bar, right edges aligned, 6 px apart.
    EXPECT_TRUE(gtk->pump_until([&] {
        auto w = info(live_id);
        return w && w->mapped && w->x == 1904 - 760 && w->y == 1012 - 6 - 560 && w->width == 760 && w->height == 560;
    }, 5000));
    // Kept above (notes.live_pin), with a taskbar entry, and without a frame.
    const auto states = atom_list(live_id, "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    EXPECT_EQ(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
    const auto motif = motif_hints(live_id);
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[2], 0);
    EXPECT_TRUE(app.settings().notes.live_docked);

    // Without a window manager the map brings no configure notice, and the shell takes the first
    // one it gets for the window's own placement: the user's move comes after a first nudge.
    for (const char* x : {"301", "300"}) {
        auto moved = proc::run({"xdotool", "windowmove", "--sync", std::to_string(live_id), x, "200"});
        ASSERT_TRUE(moved && moved->exit_code == 0);
        // Its notice handled before the next move (two queued ones would be taken as one).
        int passes = 0;
        gtk->pump_until([&] { return passes++ > 0; }, 1000);
    }
    EXPECT_TRUE(gtk->pump_until([&] {
        return stdfs::exists(data / "settings.json") &&
               testkit::read_text(data / "settings.json").find("\"live_docked\": false") != std::string::npos;
    }, 5000));
    EXPECT_FALSE(app.settings().notes.live_docked);
    // Saved under its monitor's output name (Xvfb's one output is "screen").
    EXPECT_EQ(app.settings().notes.live_geometry, (std::map<std::string, std::array<int32_t, 4>>{
                                                      {"screen", {300, 200, 760, 560}}}));
}

// The bar's page drives its own window through the bar commands on a real X server: its size,
// a move from a test copy, a drag with the pointer, the mini pill and the bar key.
TEST_F(GtkShellTest, RecordingBarCommandsFromItsPageMoveDragAndCollapseIt) {
    shell::WindowSpec spec{"recbar", "recbar.html", "Quevra Voice recording", 460, 64};
    spec.resizable = false;
    spec.overlay = true;
    open(spec);
    testkit::TempDir data;
    state::AppState app(data.path(), settings::Settings::defaults());
    BarHost host(gtk.get(), events, app);
    recbar::Bar bar(recbar::Deps{gtk.get(), &host, nullptr});
    livewin::LiveWindow live(livewin::Deps{gtk.get(), &host, &host, &bar});
    bar.set_follower(&live);
    livewin::BarPort port(bar, live, host);
    ports::Ports ports;
    ports.recbar = &port;
    commands_notes::register_bar_commands(*dispatcher, &ports, [] { return true; });
    auto call = [&](const std::string& name, const std::string& args) {
        return js("recbar", "return await __QVR_SHELL__.invoke('" + name + "', " + args + ");");
    };
    const unsigned long id = gtk->xid("recbar");
    auto at = [&](int x, int y) {
        return gtk->pump_until([&] {
            for (auto& w : windows())
                if (w.id == id) return w.mapped && w.x == x && w.y == y;
            return false;
        }, 5000);
    };
    // Whether settings.json comes to hold this spot of the full bar.
    auto saved = [&](int x, int y) {
        const json::Json want{{"x", x}, {"y", y}, {"side", "left"}};
        return gtk->pump_until([&] {
            auto v = json::parse(testkit::read_text(data / "settings.json"));
            return v && (*v)["notes"]["bar_spots"]["1920x1080+0+0"]["bar"] == want;
        }, 5000);
    };

    EXPECT_EQ(call("notes_bar_resize", "{width: 300, height: 60}"), "null");
    bar.apply_state(*json::parse_ordered(
        R"({"state":"recording","id":42,"elapsed_ms":0,"paused":false,"me":0.0,"them":0.0,"mic":true,)"
        R"("system":false,"notice":null,"toast":null,"still":null,"ending":null,"ending_of":0,"back":null})"));
    // The card (6..294 x 6..58 in a 300 x 60 window) 16 px in from the corner.
    EXPECT_TRUE(at(1920 - 16 - 294, 1080 - 16 - 52 - 6));

    // A test copy moves it; the spot is saved once it has settled there.
    EXPECT_EQ(call("notes_bar_move_to", "{x: 500, y: 300}"), "null");
    EXPECT_TRUE(at(500, 300));
    EXPECT_TRUE(saved(506, 306))
        << testkit::read_text(data / "settings.json");

    // Pressed on the card and moved 100 px right and 50 down: the window follows, and its spot is
    // saved at the release.
    for (const auto& args : std::vector<std::vector<std::string>>{{"mousemove", "600", "320"}, {"mousedown", "1"}}) {
        std::vector<std::string> cmd{"xdotool"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        auto r = proc::run(cmd);
        ASSERT_TRUE(r && r->exit_code == 0);
    }
    EXPECT_EQ(call("notes_bar_drag", "{}"), "null");
    for (const auto& args : std::vector<std::vector<std::string>>{{"mousemove", "650", "345"}, {"mousemove", "700", "370"}}) {
        std::vector<std::string> cmd{"xdotool"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        auto r = proc::run(cmd);
        ASSERT_TRUE(r && r->exit_code == 0);
        int passes = 0;
        gtk->pump_until([&] { return passes++ > 5; }, 1000);
    }
    EXPECT_TRUE(at(600, 350));
    auto up = proc::run({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(up && up->exit_code == 0);
    EXPECT_TRUE(saved(606, 356))
        << testkit::read_text(data / "settings.json");

    // The mini pill: the page hears it and gets its hint once; the setting remembers the hint.
    EXPECT_EQ(call("notes_bar_collapse", "{on: true}"), "null");
    EXPECT_EQ(call("notes_bar_collapse", "{on: true}"), "null");
    int collapsed = 0, hints = 0;
    for (const auto& e : events.history()) {
        collapsed += e.to_json() == R"({"event":"recbar-collapsed","payload":true,"target":"recbar"})";
        hints += e.to_json() == R"({"event":"recbar-hint","payload":null,"target":"recbar"})";
    }
    EXPECT_EQ(collapsed, 1);
    EXPECT_EQ(hints, 1);
    EXPECT_TRUE(app.settings().notes.mini_hint_shown);
    EXPECT_EQ(call("notes_bar_collapse", "{on: false}"), "null");

    // The bar key from a test copy hides the bar and brings it back.
    EXPECT_EQ(call("notes_bar_test", "{action: 'key'}"), "true");
    EXPECT_TRUE(gtk->pump_until([&] {
        for (auto& w : windows())
            if (w.id == id) return !w.mapped;
        return false;
    }, 5000));
    EXPECT_EQ(call("notes_bar_test", "{action: 'show'}"), "true");
    EXPECT_TRUE(at(600, 350));
}

// Each of the four pictures at each of the five tray sizes, drawn from the program's image.
TEST(TrayPictures, FourVariantsAtFiveSizes) {
    struct Rgba {
        int w = 0, h = 0;
        std::vector<uint8_t> px;
        const uint8_t* at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
    };
    auto decode = [](const std::string& png) {
        Rgba out;
        png_image im{};
        im.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&im, png.data(), png.size())) return out;
        im.format = PNG_FORMAT_RGBA;
        out.px.resize(PNG_IMAGE_SIZE(im));
        if (!png_image_finish_read(&im, nullptr, out.px.data(), 0, nullptr)) return Rgba{};
        out.w = int(im.width);
        out.h = int(im.height);
        return out;
    };
    for (int size : {16, 20, 24, 32, 64}) {
        const std::string png = tray::pick_png(lib::default_icon_source().pngs(), tray::icon_size(size));
        const Rgba base = decode(png);
        ASSERT_EQ(base.w, size);
        EXPECT_EQ(shell::tray_variant_png(png, tray::Variant::Normal), png) << size;

        const Rgba grey = decode(shell::tray_variant_png(png, tray::Variant::Paused));
        ASSERT_EQ(grey.w, size);
        int coloured = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const uint8_t* b = base.at(x, y);
                const uint8_t* p = grey.at(x, y);
                coloured += std::abs(b[0] - b[2]) > 30;
                EXPECT_LE(std::abs(p[0] - p[1]) + std::abs(p[1] - p[2]), 2) << size << " " << x << "," << y;
                EXPECT_EQ(p[3], b[3]);
            }
        EXPECT_GT(coloured, 0) << "the program's image has colour at " << size;

        const Rgba rec = decode(shell::tray_variant_png(png, tray::Variant::Recording));
        const Rgba pause = decode(shell::tray_variant_png(png, tray::Variant::RecordingPaused));
        ASSERT_EQ(rec.w, size);
        ASSERT_EQ(pause.w, size);
        const int c = int(size * 0.72);
        const uint8_t* dot = rec.at(c, c);
        EXPECT_GT(dot[0], 180) << size;
        EXPECT_LT(dot[1], 80) << size;
        // The upper left stays the program's picture (up to the rounding of premultiplied alpha).
        for (int k = 0; k < 4; ++k)
            EXPECT_LE(std::abs(rec.at(size / 4, size / 4)[k] - base.at(size / 4, size / 4)[k]), 3) << size << " " << k;
        // The pause badge: white bars on dark ground, no red.
        int white = 0, red = 0;
        const double r = size * 0.26 * 0.8;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                if (std::hypot(x + 0.5 - size * 0.72, y + 0.5 - size * 0.72) > r) continue;
                const uint8_t* p = pause.at(x, y);
                white += p[0] > 200 && p[1] > 200 && p[2] > 200;
                red += p[0] > 180 && p[1] < 80;
            }
        EXPECT_GT(white, 0) << size;
        EXPECT_EQ(red, 0) << size;
    }
    EXPECT_EQ(shell::tray_variant_png("not a picture", tray::Variant::Paused), "");
}

TEST_F(GtkShellTest, RecordingMarkChangesAndRestoresTheWindowIcon) {
    open({"main", "index.html", "Quevra Voice", 800, 600});
    gtk->show("main");
    const unsigned long id = gtk->xid("main");
    ASSERT_NE(id, 0u);
    gtk->pump_until([] { return false; }, 100);
    ASSERT_TRUE(net_wm_icon(id).empty());

    // The 32 x 32 image's pixel (x, y) as a = 0..255, r, g, b.
    struct Argb {
        unsigned a, r, g, b;
    };
    auto pixel = [](const std::vector<unsigned long>& icon, int x, int y) {
        const unsigned long v = icon[2 + size_t(y) * 32 + size_t(x)];
        return Argb{unsigned(v >> 24) & 255, unsigned(v >> 16) & 255, unsigned(v >> 8) & 255, unsigned(v) & 255};
    };
    auto icon_after = [&](shell::GtkShell::Mark mark, int variant) {
        const std::vector<unsigned long> old = net_wm_icon(id);
        gtk->set_indicator("main", mark, variant);
        gtk->pump_until([&] { return net_wm_icon(id) != old; }, 3000);
        return net_wm_icon(id);
    };

    const auto dot = icon_after(shell::GtkShell::Mark::Recording, 0);
    ASSERT_EQ(dot.size(), 2u + 32 * 32);
    EXPECT_EQ(dot[0], 32u);
    EXPECT_EQ(dot[1], 32u);
    const Argb red = pixel(dot, 23, 23);
    EXPECT_EQ(red.a, 255u);
    EXPECT_GT(red.r, 200u);
    EXPECT_LT(red.g, 60u);
    EXPECT_EQ(pixel(dot, 2, 2).a, 0u);  // nothing beneath: the corner stays clear

    const auto dim = icon_after(shell::GtkShell::Mark::Recording, 1);
    ASSERT_EQ(dim.size(), dot.size());
    EXPECT_LT(pixel(dim, 23, 23).r, red.r - 40);

    const auto paused = icon_after(shell::GtkShell::Mark::Paused, 2);
    ASSERT_EQ(paused.size(), dot.size());
    EXPECT_LT(pixel(paused, 23, 23).r, 80u);   // dark ground between the bars
    EXPECT_GT(pixel(paused, 20, 23).g, 230u);  // a white bar

    // A window that doesn't exist is skipped; None puts the window's own (missing) icon back.
    gtk->set_indicator("live", shell::GtkShell::Mark::Recording, 0);
    gtk->set_indicator("main", shell::GtkShell::Mark::None, 0);
    gtk->pump_until([&] { return net_wm_icon(id).empty(); }, 3000);
    EXPECT_TRUE(net_wm_icon(id).empty());
}

// A command's body, read with a small limit: up to the limit it is the body; one byte more is
// refused with the bridge's sentence and read no further; a stream that fails is refused too.
TEST(GtkRequestBody, ALargerBodyIsRefusedUnread) {
    struct Case {
        size_t size;
        size_t limit;
        int status;  // 0: read whole
        const char* sentence;
    };
    const Case cases[] = {
        {0, 8, 0, ""},
        {8, 8, 0, ""},
        {9, 8, 413, "The request body is larger than 8 bytes"},
        {200000, 8, 413, "The request body is larger than 8 bytes"},
        {(size_t(1) << 20) + 1, size_t(1) << 20, 413, "The request body is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string data(c.size, 'x');
        GInputStream* in = g_memory_input_stream_new_from_data(data.data(), gssize(data.size()), nullptr);
        auto got = shell::read_request_body(in, c.limit);
        if (c.status == 0) {
            ASSERT_TRUE(std::holds_alternative<std::string>(got));
            EXPECT_EQ(std::get<std::string>(got), data);
        } else {
            ASSERT_TRUE(std::holds_alternative<shell::WireReply>(got));
            const auto& r = std::get<shell::WireReply>(got);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.content_type, "application/json");
            EXPECT_EQ(json::parse(r.body).value(), json::Json(c.sentence));
            EXPECT_EQ(g_seekable_tell(G_SEEKABLE(in)), goffset(c.limit + 1)) << "the rest stays unread";
        }
        g_object_unref(in);
    }
    GInputStream* closed = g_memory_input_stream_new_from_data("{}", 2, nullptr);
    ASSERT_TRUE(g_input_stream_close(closed, nullptr, nullptr));
    auto got = shell::read_request_body(closed, 8);
    ASSERT_TRUE(std::holds_alternative<shell::WireReply>(got));
    EXPECT_EQ(std::get<shell::WireReply>(got).status, 400);
    EXPECT_NE(std::get<shell::WireReply>(got).body.find("The request body could not be read: "), std::string::npos);
    g_object_unref(closed);
}
