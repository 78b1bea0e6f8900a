#pragma once
// Desktop fixtures for tests that open files, folders and links or reveal files: an XDG
// environment whose default application records its arguments, and a private session bus with
// an optional fake file manager. Tests using them link gio (mondrel_platform brings it).
#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/testkit.hpp"

namespace mondrel::testkit {

// An XDG fixture whose only application is a script that writes each argument it gets,
// NUL-terminated, into a file; it is the default for text files, folders, Ogg audio and web links. A child
// process started while the fixture lives inherits it.
struct Desktop {
    TempDir dir;
    std::unique_ptr<ScopedEnv> env[5];
    stdfs::path out() const { return dir / "args"; }

    Desktop() {
        stdfs::create_directories(dir / "share");
        stdfs::create_directory_symlink("/usr/share/mime", dir / "share" / "mime");
        stdfs::create_directories(dir / "home" / "applications");
        stdfs::create_directories(dir / "config");
        stdfs::create_directories(dir / "configdirs");
        stdfs::path script = dir / "rec.sh";
        write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                        (dir / "args.part").string() + "'\nmv '" + (dir / "args.part").string() +
                                        "' '" + out().string() + "'\n");
        ::chmod(script.c_str(), 0700);
        write_text(dir / "home" / "applications" / "rec.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                       " %f\nMimeType=text/plain;inode/directory;audio/ogg;audio/x-vorbis+ogg;audio/x-opus+ogg;\n");
        write_text(dir / "home" / "applications" / "reclink.desktop",
                   "[Desktop Entry]\nType=Application\nName=Link recorder\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
        write_text(dir / "config" / "mimeapps.list",
                   "[Default Applications]\ntext/plain=rec.desktop\ninode/directory=rec.desktop\n"
                   "audio/ogg=rec.desktop\naudio/x-vorbis+ogg=rec.desktop\naudio/x-opus+ogg=rec.desktop\n"
                   "x-scheme-handler/https=reclink.desktop\nx-scheme-handler/http=reclink.desktop\n");
        env[0] = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", (dir / "share").string());
        env[1] = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (dir / "home").string());
        env[2] = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir / "config").string());
        env[3] = std::make_unique<ScopedEnv>("XDG_CONFIG_DIRS", (dir / "configdirs").string());
        env[4] = std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", std::nullopt);
    }

    // The arguments the script got (waits up to 10 s for it to run).
    std::vector<std::string> args() const {
        wait_for([&] { return stdfs::exists(out()); }, std::chrono::seconds(10));
        std::string all = stdfs::exists(out()) ? read_text(out()) : std::string();
        std::vector<std::string> v;
        size_t start = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == '\0') {
                v.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        return v;
    }
};

// A private session bus, with an optional fake file manager that records ShowItems calls.
struct Bus {
    GTestDBus* bus = nullptr;
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::mutex m;
    std::vector<std::string> uris;
    std::string startup_id;
    int calls = 0;

    explicit Bus(bool file_manager) {
        bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus);
        if (!file_manager) return;
        ctx = g_main_context_new();
        loop = g_main_loop_new(ctx, FALSE);
        std::promise<void> ready;
        auto ready_f = ready.get_future();
        thread = std::thread([this, &ready] {
            g_main_context_push_thread_default(ctx);
            GError* e = nullptr;
            GDBusConnection* c = g_dbus_connection_new_for_address_sync(
                g_test_dbus_get_bus_address(bus),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &e);
            static const char* xml =
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
                "</method></interface></node>";
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vt = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* inv, gpointer ud) {
                    auto* self = static_cast<Bus*>(ud);
                    GVariantIter* it = nullptr;
                    const char* sid = nullptr;
                    g_variant_get(params, "(as&s)", &it, &sid);
                    std::lock_guard lk(self->m);
                    const char* u = nullptr;
                    while (g_variant_iter_next(it, "&s", &u)) self->uris.push_back(u);
                    g_variant_iter_free(it);
                    self->startup_id = sid;
                    ++self->calls;
                    g_dbus_method_invocation_return_value(inv, nullptr);
                },
                nullptr, nullptr, {}};
            g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", info->interfaces[0], &vt, this,
                                              nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (r) g_variant_unref(r);
            ready.set_value();
            g_main_loop_run(loop);
            g_dbus_node_info_unref(info);
            g_object_unref(c);
            g_main_context_pop_thread_default(ctx);
        });
        ready_f.wait();
    }
    ~Bus() {
        if (loop) {
            g_main_context_invoke(ctx, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return FALSE; }, loop);
            thread.join();
            g_main_loop_unref(loop);
            g_main_context_unref(ctx);
        }
        g_test_dbus_down(bus);
        g_object_unref(bus);
    }
};

}  // namespace mondrel::testkit
