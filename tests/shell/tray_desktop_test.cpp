// The tray's menu of the real program on a private X server, chosen over D-Bus as a tray host
// would: copying recent dictations, pausing dictation, resetting the bar, the diagnostics and quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "history/history.hpp"
#include "history/rows.hpp"
#include "settings/settings.hpp"
#include "hotkey/xtestkit.hpp"
#include "shell/xvfb_kit.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

#include <X11/Xlib.h>
#undef Status
#undef None

using namespace mondrel;
using namespace mondrel::desktoptest;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/mondrel/Menu";

struct Item {
    int id = 0;
    std::string label;
    int toggle = -1;
    bool enabled = true;
};

// The program's session bus and its tray menu as dbusmenu exports it.
class Menu {
public:
    std::string bus;
    std::string owner;

    proc::Output gdbus(std::vector<std::string> args, std::chrono::milliseconds limit = 10s) {
        std::vector<std::string> argv{"gdbus", "call", "--session"};
        argv.insert(argv.end(), args.begin(), args.end());
        proc::Options o;
        o.env_set = {{"DBUS_SESSION_BUS_ADDRESS", bus}};
        o.timeout = limit;
        auto r = proc::run(argv, o);
        return r ? *r : proc::Output{};
    }
    std::vector<Item> layout() {
        if (owner.empty()) find_owner();
        if (owner.empty()) return {};
        auto out = gdbus({"--dest", owner, "--object-path", kMenuPath, "--method", "com.canonical.dbusmenu.GetLayout",
                          "0", "--", "-1", "@as []"});
        std::vector<Item> items;
        static const std::regex item_re(R"(<\((\d+), \{([^}]*)\})");
        static const std::regex label_re(R"('label': <'([^']*)'>)");
        static const std::regex toggle_re(R"('toggle-state': <(\d+)>)");
        for (auto it = std::sregex_iterator(out.out.begin(), out.out.end(), item_re); it != std::sregex_iterator(); ++it) {
            Item i;
            i.id = std::stoi((*it)[1]);
            const std::string props = (*it)[2];
            std::smatch m;
            if (std::regex_search(props, m, label_re)) i.label = m[1];
            if (std::regex_search(props, m, toggle_re)) i.toggle = std::stoi(m[1]);
            i.enabled = props.find("'enabled': <false>") == std::string::npos;
            items.push_back(i);
        }
        return items;
    }
    std::optional<Item> item(const std::string& label_prefix) {
        for (auto& i : layout())
            if (i.label.rfind(label_prefix, 0) == 0) return i;
        return std::nullopt;
    }
    // Chooses the item as a tray host does when the user clicks it.
    bool click(const std::string& label_prefix) {
        auto i = item(label_prefix);
        if (!i) return false;
        auto r = gdbus({"--dest", owner, "--object-path", kMenuPath, "--method", "com.canonical.dbusmenu.Event",
                        std::to_string(i->id), "clicked", "<0>", "0"});
        return r.exit_code == 0;
    }

private:
    void find_owner() {
        auto names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                            "org.freedesktop.DBus.ListNames"});
        static const std::regex name_re(R"(':1\.\d+')");
        for (auto it = std::sregex_iterator(names.out.begin(), names.out.end(), name_re); it != std::sregex_iterator();
             ++it) {
            const std::string n = it->str().substr(1, it->str().size() - 2);
            // The program has a second connection on the bus (the accessibility layer's) that
            // never answers: asked briefly, and asked again on the next look when it was the menu.
            auto r = gdbus({"--dest", n, "--object-path", kMenuPath, "--method", "com.canonical.dbusmenu.GetLayout", "0",
                            "--", "0", "@as []"},
                           2s);
            if (r.exit_code == 0) {
                owner = n;
                return;
            }
        }
    }
};

std::string clipboard() {
    proc::Options o;
    o.timeout = 5s;
    auto r = proc::run({"xclip", "-o", "-selection", "clipboard"}, o);
    return r && r->exit_code == 0 ? r->out : std::string("<none>");
}

// Whether another client may take Ctrl+Space now (it may not while the program holds it).
bool ctrl_space_free() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    static bool refused;
    refused = false;
    auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym("space"));
    XGrabKey(d, code, ControlMask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XUngrabKey(d, code, ControlMask, DefaultRootWindow(d));
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return !refused;
}

std::string log_text(const stdfs::path& data) { return testkit::read_text(data / "logs" / "mondrel.log"); }

// The program on its data folder `dir` under DISPLAY `display`, on a bus of its own, started by
// `before` (e.g. a Secret Service of the test's) when given; it writes the bus's address to
// dir/bus, which `menu` is pointed at once written (menu.bus stays empty when it never is).
std::unique_ptr<testkit::BusSession> start_with_menu(const stdfs::path& dir, const std::string& display, Menu& menu,
                                                     std::vector<std::string> before = {}) {
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", dir.string()}, {"DISPLAY", display}};
    const std::string script =
        "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + (dir / "bus").string() + "'; exec '" + testkit::mondrel_binary().string() + "'";
    before.insert(before.end(), {"/bin/sh", "-c", script});
    auto session = std::make_unique<testkit::BusSession>(before, o);
    if (session->ok() &&
        wait_for([&] { return stdfs::exists(dir / "bus") && !testkit::read_text(dir / "bus").empty(); }, 20s)) {
        menu.bus = testkit::read_text(dir / "bus");
        menu.bus.erase(menu.bus.find_last_not_of('\n') + 1);
    }
    return session;
}

}  // namespace

TEST(TrayDesktop, MenuChoicesActInTheRunningProgram) {
    Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir data;
    const stdfs::path dir = data.path();
    settings::Settings s;
    s.onboarding.completed = true;
    s.general.start_with_windows = false;
    s.notes.bar_spots["1920x1080+0+0"] = {};
    s.notes.bar_spots["1280x1024+0+0"] = {};
    s.notes.live_docked = false;
    ASSERT_TRUE(settings::save(dir, s).ok());
    {
        auto db = history::open_db(dir / "history.db");
        ASSERT_TRUE(db);
        history::HistoryRow r;
        r.created_at = "2026-03-01T10:00:00Z";
        r.status = "ok";
        r.provider = "cloud";
        r.inserted_via = "paste";
        for (const char* text : {"Fresh bread at noon", "Salt & pepper_mix"}) {
            r.text = text;
            ASSERT_TRUE(history::add_row(**db, r, 1000));
        }
        r.text = "never delivered";
        r.status = "error";
        ASSERT_TRUE(history::add_row(**db, r, 1000));
    }

    Menu menu;
    auto session = start_with_menu(dir, x.display(), menu);
    ASSERT_TRUE(session->ok()) << session->error();
    ASSERT_FALSE(menu.bus.empty());
    // The Recent list fills once the dictation core has started.
    ASSERT_TRUE(wait_for([&] { return menu.item("Fresh bread").has_value(); }, 60s)) << menu.layout().size();
    EXPECT_TRUE(menu.item("Copy last transcription")->enabled);
    ASSERT_TRUE(wait_for([] { return !ctrl_space_free(); }, 10s));

    // A recent dictation goes to the clipboard and the pill shows it for a moment.
    auto pill_mapped = [] {
        for (auto& w : windows())
            if (w.mapped && pill_at_bottom_centre(w)) return true;
        return false;
    };
    // The pill shows "copied" for 800 ms: its mapping is caught from the X server's notices, which
    // a busy test can't miss as it can a look at the window list.
    MapWatch maps;
    std::string seen;  // for a failure's message
    auto pill_shown = [&] {
        for (auto& w : maps.take()) {
            if (pill_at_bottom_centre(w)) return true;
            seen += "'" + w.title + "' " + std::to_string(w.width) + "x" + std::to_string(w.height) + " at " +
                    std::to_string(w.x) + "," + std::to_string(w.y) + "\n";
        }
        return false;
    };
    ASSERT_TRUE(menu.click("Fresh bread"));
    EXPECT_TRUE(wait_for(pill_shown, 10s)) << "shown meanwhile:\n" << seen;
    EXPECT_TRUE(wait_for([&] { return !pill_mapped(); }, 5s));
    EXPECT_TRUE(wait_for([] { return clipboard() == "Fresh bread at noon"; }, 10s)) << clipboard();
    EXPECT_TRUE(wait_for([&] { return log_text(dir).find("tray copy: 19 chars, ok") != std::string::npos; }, 5s));

    // The last successful one skips the newer failed row.
    ASSERT_TRUE(menu.click("Copy last transcription"));
    EXPECT_TRUE(wait_for([] { return clipboard() == "Salt & pepper_mix"; }, 10s)) << clipboard();

    // Pausing lets go of the dictation key and greys the tooltip; a second pause resumes.
    ASSERT_TRUE(menu.click("Pause dictation"));
    EXPECT_TRUE(wait_for([&] { return log_text(dir).find("dictation paused") != std::string::npos; }, 5s));
    EXPECT_TRUE(wait_for([&] { auto p = menu.item("Pause dictation"); return p && p->toggle == 1; }, 5s));
    EXPECT_TRUE(wait_for(ctrl_space_free, 5s));
    EXPECT_TRUE(wait_for([] { return window_titled("Quevra Voice \xE2\x80\x94 dictation paused").has_value(); }, 5s));
    ASSERT_TRUE(menu.click("Pause dictation"));
    EXPECT_TRUE(wait_for([&] { return log_text(dir).find("dictation resumed") != std::string::npos; }, 5s));
    EXPECT_TRUE(wait_for([] { return !ctrl_space_free(); }, 5s));
    EXPECT_TRUE(wait_for([&] { auto p = menu.item("Pause dictation"); return p && p->toggle == 0; }, 5s));
    EXPECT_TRUE(
        wait_for([] { return window_titled("Quevra Voice \xE2\x80\x94 Ctrl+Space to dictate").has_value(); }, 5s));

    // The bar key with nothing recording: the bar stays hidden, and the program says why.
    auto key = proc::run({"xdotool", "key", "ctrl+alt+b"});
    ASSERT_TRUE(key && key->exit_code == 0);
    EXPECT_TRUE(wait_for(
        [&] { return log_text(dir).find("recording bar key: nothing is recording") != std::string::npos; }, 5s));
    EXPECT_FALSE(window_titled("Quevra Voice recording")->mapped);

    // Resetting the bar forgets only this arrangement's spot.
    ASSERT_TRUE(menu.click("Reset bar position"));
    EXPECT_TRUE(wait_for([&] { return log_text(dir).find("recording bar position reset") != std::string::npos; }, 5s));
    // The menu runs on the window thread, which doesn't wait for the save: it follows.
    EXPECT_TRUE(wait_for(
        [&] {
            auto now = json::parse(testkit::read_text(dir / "settings.json"));
            return now && !(*now)["notes"]["bar_spots"].contains("1920x1080+0+0");
        },
        5s));
    auto saved = json::parse(testkit::read_text(dir / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE((*saved)["notes"]["bar_spots"].contains("1280x1024+0+0"));
    // And then docks the live window (undocked before) to the bar again.
    EXPECT_TRUE(wait_for(
        [&] {
            auto now = json::parse(testkit::read_text(dir / "settings.json"));
            return now && (*now)["notes"]["live_docked"] == true;
        },
        5s));

    // The diagnostics report lands on the clipboard.
    ASSERT_TRUE(menu.click("Copy diagnostics"));
    EXPECT_TRUE(wait_for([&] { return log_text(dir).find("diagnostics copied (") != std::string::npos; }, 10s));
    EXPECT_TRUE(wait_for([] { return clipboard().size() > 200; }, 5s));

    // Quit ends the program with exit code 0 (the session runner passes it on).
    ASSERT_TRUE(menu.click("Quit"));
    EXPECT_EQ(session->wait(20s), 0);
}

// A keyring waiting for its unlock prompt (a Secret Service that never answers) holds neither the
// tray menu nor the windows: the items that read keys do it off the GTK thread.
TEST(TrayDesktop, ItemsThatReadKeysDontHoldTheMenu) {
    Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir dir;
    settings::Settings s;
    s.general.start_with_windows = false;
    ASSERT_TRUE(settings::save(dir.path(), s).ok());
    Menu menu;
    auto session = start_with_menu(dir.path(), x.display(), menu, {HELD_SECRET_SERVICE});
    ASSERT_TRUE(session->ok()) << session->error();
    ASSERT_FALSE(menu.bus.empty());
    ASSERT_TRUE(wait_for([&] { return menu.item("Copy diagnostics").has_value(); }, 60s));
    for (const char* label : {"Copy diagnostics", "Skip setup"}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(menu.click(label));
        // The menu answers at once (0.2-0.3 s on a quiet machine; a key read waits up to 20 s).
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(menu.item("Quit").has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    }
    // The skip itself happened, keyring or not.
    EXPECT_TRUE(wait_for([&] { return log_text(dir.path()).find("setup skipped") != std::string::npos; }, 10s));
}

// Without a tray host nothing shows the icon: the log says so once. An XEmbed tray on the screen
// is a host (the indicator falls back to it).
TEST(TrayDesktop, AMissingTrayHostIsSaidOnce) {
    for (bool xembed : {false, true}) {
        SCOPED_TRACE(xembed ? "XEmbed tray" : "no tray host");
        Xvfb x;
        ASSERT_TRUE(x.ok());
        std::optional<xtest::Client> tray;
        if (xembed) {
            tray.emplace();
            ASSERT_TRUE(tray->ok());
            tray->own_selection("_NET_SYSTEM_TRAY_S0");
        }
        testkit::TempDir data;
        proc::Options o;
        o.env_set = {{"MONDREL_DATA_DIR", data.path().string()}, {"DISPLAY", x.display()}, {"MONDREL_LOG", "debug"}};
        testkit::BusSession session({testkit::mondrel_binary().string()}, o);
        ASSERT_TRUE(session.ok()) << session.error();
        const auto said = [&](const char* what) { return testkit::lines_with(data / "logs" / "mondrel.log", what); };
        ASSERT_TRUE(wait_for([&] { return said("tray host: ") > 0; }, 60s));
        EXPECT_EQ(said("no tray host: the tray icon can't be shown"), xembed ? 0 : 1);
        EXPECT_EQ(said("tray host: an XEmbed tray"), xembed ? 1 : 0);
        EXPECT_EQ(session.signal_and_wait(SIGTERM, 30s), 0);
    }
}

// MONDREL_PILL_DEMO plays the pill's sequence in the running program: the pill at the bottom
// centre, clicks passing through while a held take records, taken for the hands-free take and
// the error, and the window hidden at the end.
TEST(PillDesktop, DemoPlaysInTheRunningProgram) {
    Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir data;
    settings::Settings s;
    s.onboarding.completed = true;
    s.general.start_with_windows = false;
    ASSERT_TRUE(settings::save(data.path(), s).ok());
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.path().string()}, {"DISPLAY", x.display()}, {"MONDREL_PILL_DEMO", "1"}};
    testkit::BusSession session({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(session.ok()) << session.error();
    auto pill = []() -> std::optional<WinInfo> {
        for (auto& w : windows())
            if (w.title == "Quevra Voice" && w.width < 600) return w;
        return std::nullopt;
    };
    // Found the moment it maps, while the held take (about a second and a half) still shows.
    std::optional<WinInfo> shown;
    ASSERT_TRUE(wait_for([&] {
        shown = pill();
        return shown && shown->mapped;
    }, 60s));
    const unsigned long id = shown->id;
    EXPECT_EQ(input_rectangles(id), 0);  // a held take: clicks pass through
    // Centred across the bottom at whatever size its page gives it.
    std::optional<WinInfo> last;
    EXPECT_TRUE(wait_for([&] {
        last = pill();
        return last && last->mapped && pill_at_bottom_centre(*last);
    }, 5s)) << (last ? std::to_string(last->width) + "x" + std::to_string(last->height) + " at " +
                           std::to_string(last->x) + "," + std::to_string(last->y)
                     : std::string("no pill"));
    // Its own pixels carry alpha: clear at the corners around the rounded pill, opaque at its middle.
    std::optional<AlphaImage> pixels;
    EXPECT_TRUE(wait_for([&] {
        pixels = window_alpha(id);
        if (!pixels) return false;
        const int r = pixels->width - 1, b = pixels->height - 1;
        return pixels->at(0, 0) == 0 && pixels->at(r, 0) == 0 && pixels->at(0, b) == 0 && pixels->at(r, b) == 0 &&
               pixels->at(r / 2, b / 2) == 255;
    }, 5s)) << (pixels ? "corner alpha " + std::to_string(pixels->at(0, 0)) + ", middle alpha " +
                             std::to_string(pixels->at((pixels->width - 1) / 2, (pixels->height - 1) / 2))
                       : std::string("no 32-bit pixels"));
    EXPECT_TRUE(wait_for([&] { return input_rectangles(id) > 0; }, 5s));   // hands-free: its stop button
    EXPECT_TRUE(wait_for([&] { return input_rectangles(id) == 0; }, 5s));  // transcribing
    EXPECT_TRUE(wait_for([&] { return input_rectangles(id) > 0; }, 8s));   // the error
    EXPECT_TRUE(wait_for([&] { return input_rectangles(id) == 0; }, 5s));  // the notice
    EXPECT_TRUE(wait_for([&] { auto w = pill(); return w && !w->mapped; }, 10s));
    EXPECT_EQ(session.signal_and_wait(SIGTERM, 30s), 0);
}
