#pragma once
// A private X server for the desktop tests (`Xvfb -displayfd`, a free display, no TCP), and
// small X11 questions about windows by title.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/xtestkit.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::desktoptest {

// The shared private X server, with a screen the size of a common desktop.
class Xvfb : public xtest::Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1920x1080x24") : xtest::Xvfb(screen) {}
};

struct WinInfo {
    unsigned long id = 0;
    std::string title;  // _NET_WM_NAME, else WM_NAME
    bool mapped = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// Every top-level window on DISPLAY.
std::vector<WinInfo> windows();

// Records every top-level window mapped on DISPLAY from its construction on, and every place and
// size it takes while mapped, from the server's own notices: a window shown only for a moment, or
// mapped first at another size, is seen as it was however late the test looks.
class MapWatch {
public:
    MapWatch();
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    // Since construction (or the last take()): each window as it was mapped, and again after each
    // move or resize while it stayed mapped (its title as it is now).
    std::vector<WinInfo> take();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
// The first top-level window with exactly this title (mapped ones first).
std::optional<WinInfo> window_titled(const std::string& title);
// The atom names of a window's ATOM-list property.
std::vector<std::string> atom_list(unsigned long id, const std::string& property);
// A window's _NET_WM_ICON: width, height and ARGB pixels of each image; empty when missing.
std::vector<unsigned long> net_wm_icon(unsigned long id);
// A window's _MOTIF_WM_HINTS (five longs), empty when missing.
std::vector<long> motif_hints(unsigned long id);
// Sends WM_DELETE_WINDOW, as a window manager does for the close button.
bool request_close(unsigned long id);
// The number of rectangles in a window's input shape.
int input_rectangles(unsigned long id);
// A window's own pixels as the server holds them (what a screenshot tool reads), only their alpha:
// 0 clear to 255 opaque, row by row. None when the window can't be read or has no alpha channel.
struct AlphaImage {
    int width = 0, height = 0;
    std::vector<unsigned char> alpha;
    int at(int x, int y) const { return alpha[size_t(y) * size_t(width) + size_t(x)]; }
};
std::optional<AlphaImage> window_alpha(unsigned long id);

// The dictation pill where it shows on the 1920x1080 screen: a small window (its page sizes it to
// what it shows) centred across the bottom, 12 px above the edge.
inline bool pill_at_bottom_centre(const WinInfo& w) {
    const bool small = w.width > 0 && w.width < 600 && w.height > 0 && w.height < 200;
    return small && (w.x * 2 + w.width == 1920 || w.x * 2 + w.width == 1919) && w.y + w.height == 1080 - 12;
}

}  // namespace mondrel::desktoptest
