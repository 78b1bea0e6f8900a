// The window lister on a private X server: titled windows of chosen processes, as a meeting app
// and the lab app would map them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "hotkey/xtestkit.hpp"
#include "notes/meeting_title.hpp"
#include "platform/meeting_windows.hpp"
// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace mondrel::notes {
namespace {

namespace stdfs = std::filesystem;
using platform::AppKind;

// A copy of sleep under another name, so /proc names the process that way.
struct Named {
    pid_t pid = -1;
    stdfs::path exe;
    Named(const stdfs::path& dir, const std::string& name) : exe(dir / name) {
        stdfs::copy_file("/bin/sleep", exe);
        stdfs::permissions(exe, stdfs::perms::owner_all);
        std::string path = exe.string(), secs = "120";
        char* argv[] = {path.data(), secs.data(), nullptr};
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) pid = -1;
    }
    ~Named() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Another X client that maps (or only creates) titled windows with a chosen _NET_WM_PID.
struct Windows {
    Display* d = XOpenDisplay(nullptr);
    ~Windows() {
        if (d) XCloseDisplay(d);
    }
    Window make(uint32_t pid, const std::string& title, bool map, bool utf8 = true) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
        const Atom name = XInternAtom(d, utf8 ? "_NET_WM_NAME" : "WM_NAME", False);
        const Atom type = utf8 ? XInternAtom(d, "UTF8_STRING", False) : XA_STRING;
        XChangeProperty(d, w, name, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                        int(title.size()));
        const unsigned long p = pid;
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&p), 1);
        if (map) XMapWindow(d, w);
        XSync(d, False);
        return w;
    }
    void client_list(const std::vector<Window>& ws) {
        std::vector<unsigned long> ids(ws.begin(), ws.end());
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()), int(ids.size()));
        XSync(d, False);
    }
};

TEST(MeetingWindowsX11, TheAppsWindowsWithTheirTitlesAndVisibility) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir bin;
    Named zoom(bin.path(), "zoom");
    Named other(bin.path(), "editor");
    ASSERT_GT(zoom.pid, 0);
    Windows c;
    ASSERT_TRUE(c.d);
    const Window shown = c.make(uint32_t(zoom.pid), "Budget talk \u2013 Zoom", true);
    c.make(uint32_t(zoom.pid), "Caf\xe9 plan - Zoom", false, false);  // WM_NAME in Latin-1, unmapped
    c.make(uint32_t(zoom.pid), "", true);                              // no title: left out
    c.make(uint32_t(other.pid), "Budget talk - Zoom", true);
    c.make(0, "Nobody's - Zoom", true);
    c.make(uint32_t(zoom.pid), "\xff\xfe broken", true);

    EXPECT_EQ(meeting_title::enum_windows(AppKind::Zoom),
              (std::vector<AppWindow>{{"Budget talk \u2013 Zoom", true},
                                      {"Caf\u00e9 plan - Zoom", false},
                                      {"\uFFFD\uFFFD broken", true}}));
    EXPECT_TRUE(meeting_title::enum_windows(AppKind::Teams).empty());
    EXPECT_TRUE(meeting_title::enum_windows(AppKind::Other).empty());
    EXPECT_EQ(platform::x11_count_windows_of(uint32_t(zoom.pid)), 4u);

    // With a window manager's client list, only the windows it names are top-level.
    c.client_list({shown});
    EXPECT_EQ(meeting_title::enum_windows(AppKind::Zoom),
              (std::vector<AppWindow>{{"Budget talk \u2013 Zoom", true}}));
    // A program's windows are still counted beside the list (one closed to the tray is withdrawn).
    EXPECT_EQ(platform::x11_count_windows_of(uint32_t(zoom.pid)), 4u);
}

TEST(MeetingWindowsX11, TheLabWindowOfAPythonProcessGivesItsPath) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir bin;
    Named python(bin.path(), "python3");
    Named lookalike(bin.path(), "mondrel-helper");
    ASSERT_GT(python.pid, 0);
    Windows c;
    ASSERT_TRUE(c.d);
    EXPECT_EQ(platform::find_lab_window(), std::nullopt);
    c.make(uint32_t(lookalike.pid), "Mondrel", true);
    c.make(uint32_t(python.pid), "Mondrel2", true);
    EXPECT_EQ(platform::find_lab_window(), std::nullopt);
    c.make(uint32_t(python.pid), "Mondrel", false);  // hidden counts too
    EXPECT_EQ(platform::find_lab_window(), python.exe.string());
    EXPECT_TRUE(platform::lab_captures({{"NonPackaged\\" + [&] {
                                             std::string k = python.exe.string();
                                             std::replace(k.begin(), k.end(), '/', '#');
                                             return k;
                                         }(),
                                         true}},
                                       python.exe.string()));
}

TEST(MeetingWindowsX11, NoDisplayListsNothing) {
    testkit::ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_TRUE(platform::x11_top_windows().empty());
    EXPECT_EQ(platform::find_lab_window(), std::nullopt);
    EXPECT_TRUE(platform::visible_window_titles().empty());
}

TEST(LabWindow, NamesAndCaptureRules) {
    for (const char* yes : {"python", "pythonw", "python3", "python3.11"}) EXPECT_TRUE(platform::is_python_exe(yes));
    for (const char* no : {"python3.", "python3.1a", "python2", "Python3", "ipython3"})
        EXPECT_FALSE(platform::is_python_exe(no)) << no;
    EXPECT_TRUE(platform::is_lab_title("Mondrel"));
    EXPECT_TRUE(platform::is_lab_title("Mondrel \u2014 meeting"));
    EXPECT_FALSE(platform::is_lab_title("Mondrel2"));
    EXPECT_FALSE(platform::is_lab_title(" Mondrel"));
    const std::string exe = "/Opt/Lab/python3";
    EXPECT_TRUE(platform::lab_captures({{"NonPackaged\\#opt#lab#python3", true}}, exe));
    EXPECT_FALSE(platform::lab_captures({{"NonPackaged\\#opt#lab#python3", false}}, exe));
    EXPECT_FALSE(platform::lab_captures({{"NonPackaged\\#usr#bin#python3", true}}, exe));
    EXPECT_FALSE(platform::lab_captures({}, exe));
}

}  // namespace
}  // namespace mondrel::notes
