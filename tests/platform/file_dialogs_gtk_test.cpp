// The toolkit's dialogs on a private X server: the request reaches the dialog, the window thread
// shows it while the asking thread waits, and the user's choice (or cancel) comes back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "hotkey/xtestkit.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
using platform::DialogRequest;
namespace stdfs = std::filesystem;

namespace {

// GTK on a thread of its own, as the program's window thread.
struct GtkThread {
    std::thread thread;
    explicit GtkThread() {
        std::promise<bool> ready;
        auto f = ready.get_future();
        thread = std::thread([&ready] {
            const bool ok = gtk_init_check(nullptr, nullptr);
            ready.set_value(ok);
            if (ok) gtk_main();
        });
        ok = f.get();
        if (!ok) thread.join();
    }
    ~GtkThread() {
        if (!ok) return;
        run([] { gtk_main_quit(); });
        thread.join();
    }
    // Runs work on the GTK thread.
    static bool run(std::function<void()> work) {
        auto* w = new std::function<void()>(std::move(work));
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                auto* fn = static_cast<std::function<void()>*>(p);
                (*fn)();
                delete fn;
                return G_SOURCE_REMOVE;
            },
            w);
        return true;
    }
    // Waits on the GTK thread for the open file dialog and hands it to `act`.
    static void answer(std::function<void(GtkFileChooserDialog*)> act) {
        GtkFileChooserDialog* found = nullptr;
        ASSERT_TRUE(testkit::wait_for(
            [&] {
                std::promise<GtkFileChooserDialog*> p;
                run([&p] {
                    GtkFileChooserDialog* d = nullptr;
                    GList* tops = gtk_window_list_toplevels();
                    for (GList* l = tops; l; l = l->next)
                        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                            d = GTK_FILE_CHOOSER_DIALOG(l->data);
                    g_list_free(tops);
                    p.set_value(d);
                });
                found = p.get_future().get();
                return found != nullptr;
            },
            10s));
        std::promise<void> done;
        run([&] {
            act(found);
            done.set_value();
        });
        done.get_future().get();
    }
    bool ok = false;
};

}  // namespace

TEST(GtkDialogs, ShowsTheRequestAndAnswersTheChoiceOrACancel) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::ScopedEnv portal("GTK_USE_PORTAL", "0");
    testkit::ScopedEnv gsettings("GSETTINGS_BACKEND", "memory");
    testkit::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    testkit::ScopedEnv no_atk("NO_AT_BRIDGE", "1");
    testkit::ScopedEnv data("MONDREL_DATA_DIR", std::nullopt);
    testkit::ScopedEnv headless("MONDREL_HEADLESS", std::nullopt);
    testkit::TempDir start;
    GtkThread gtk;
    ASSERT_TRUE(gtk.ok);
    auto dialogs = platform::make_file_dialogs(&GtkThread::run);

    DialogRequest save;
    save.kind = DialogRequest::Kind::Save;
    save.title = "Export dictionary";
    save.start_folder = start.path().string();
    save.proposed_name = "quevravoice-dictionary.txt";
    save.filters = {{"Text", {"txt"}}};
    auto saved = std::async(std::launch::async, [&] { return dialogs->ask(save); });
    std::string title, name, folder, filter;
    GtkThread::answer([&](GtkFileChooserDialog* d) {
        title = gtk_window_get_title(GTK_WINDOW(d));
        if (gchar* n = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d))) {
            name = n;
            g_free(n);
        }
        if (gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d))) {
            folder = f;
            g_free(f);
        }
        if (GtkFileFilter* ff = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d))) filter = gtk_file_filter_get_name(ff);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "my words.txt");
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    });
    ASSERT_EQ(saved.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(saved.get(), std::optional<std::string>((start / "my words.txt").string()));
    EXPECT_EQ(title, "Export dictionary");
    EXPECT_EQ(name, "quevravoice-dictionary.txt");
    EXPECT_EQ(folder, start.path().string());
    EXPECT_EQ(filter, "Text");

    DialogRequest pick;
    pick.kind = DialogRequest::Kind::PickFolder;
    pick.title = "Choose the Audio folder";
    auto picked = std::async(std::launch::async, [&] { return dialogs->ask(pick); });
    GtkThread::answer([](GtkFileChooserDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
    ASSERT_EQ(picked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(picked.get(), std::nullopt);
}
