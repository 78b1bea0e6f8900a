// The support report asks GDK only on the window thread, though it is written on a worker.
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <thread>

#include "diagnostics/report.hpp"

using namespace mondrel;

namespace {

using CallsFromOthers = int (*)(pthread_t, int*);

struct Answers {
    std::vector<diagnostics::Monitor> monitors;
    bool transparency = true;
    GMainLoop* loop = nullptr;
};

}  // namespace

TEST(DiagnosticsWindowThread, GdkIsAskedOnTheThreadThatRunsTheMainLoop) {
    // Loaded under its own name, it is the "libgdk-3.so.0" the probes find in the process.
    void* gdk = dlopen(MONDREL_FAKE_GDK, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(gdk, nullptr) << dlerror();
    auto calls_from_others = reinterpret_cast<CallsFromOthers>(dlsym(gdk, "fake_gdk_calls_from_others"));
    ASSERT_NE(calls_from_others, nullptr);

    // This thread is the window thread: it runs the default main context while a worker writes
    // the report's display part.
    // The worker starts once the loop runs, so that the loop holds the context when it asks.
    Answers a;
    a.loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker;
    auto start = [&] {
        worker = std::thread([&a] {
            a.monitors = diagnostics::monitors();
            a.transparency = diagnostics::transparency_on();
            g_idle_add(
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                a.loop);
        });
    };
    std::function<void()> start_fn = start;
    g_idle_add(
        [](gpointer fn) -> gboolean {
            (*static_cast<std::function<void()>*>(fn))();
            return G_SOURCE_REMOVE;
        },
        &start_fn);
    g_main_loop_run(a.loop);
    worker.join();
    g_main_loop_unref(a.loop);

    ASSERT_EQ(a.monitors.size(), 1u);
    const diagnostics::Monitor& m = a.monitors[0];
    EXPECT_EQ(m.width, 2560);
    EXPECT_EQ(m.height, 1600);
    EXPECT_EQ(m.scale_percent, 200);
    EXPECT_TRUE(m.primary);
    EXPECT_EQ(m.x, 20);
    EXPECT_EQ(m.y, 40);
    EXPECT_FALSE(a.transparency);
    int all = 0;
    EXPECT_EQ(calls_from_others(pthread_self(), &all), 0);
    EXPECT_GT(all, 0);
}
