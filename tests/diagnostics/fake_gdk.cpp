// A stand-in for libgdk-3.so.0 with the few calls the support report makes: one 1280×800 monitor
// at scale 2, no compositing. It notes every thread that calls it, so a test can tell whether
// GDK was asked from the window thread alone.
#include <pthread.h>

#include <mutex>
#include <vector>

namespace {
int g_object;
std::mutex g_m;
std::vector<pthread_t> g_callers;

void called() {
    std::lock_guard lk(g_m);
    g_callers.push_back(pthread_self());
}
}  // namespace

extern "C" {

struct FakeRect {
    int x, y, width, height;
};

void* gdk_display_get_default() {
    called();
    return &g_object;
}
void* gdk_display_get_default_screen(void*) {
    called();
    return &g_object;
}
int gdk_screen_is_composited(void*) {
    called();
    return 0;
}
int gdk_display_get_n_monitors(void*) {
    called();
    return 1;
}
void* gdk_display_get_monitor(void*, int) {
    called();
    return &g_object;
}
void gdk_monitor_get_geometry(void*, FakeRect* r) {
    called();
    *r = FakeRect{10, 20, 1280, 800};
}
int gdk_monitor_get_scale_factor(void*) {
    called();
    return 2;
}
int gdk_monitor_is_primary(void*) {
    called();
    return 1;
}

// The test's side: how many calls came from threads other than `window`, and how many in all.
int fake_gdk_calls_from_others(pthread_t window, int* all) {
    std::lock_guard lk(g_m);
    int others = 0;
    for (pthread_t t : g_callers) others += pthread_equal(t, window) ? 0 : 1;
    *all = static_cast<int>(g_callers.size());
    return others;
}
}
