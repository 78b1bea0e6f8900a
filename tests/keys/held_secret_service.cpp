// A Secret Service that never answers, as a locked keyring waiting for its unlock prompt: it owns
// org.freedesktop.secrets on the session bus and drops every call made to it. Once the name is
// its own it starts the program given on its command line, writes that program's process id to
// the file named by HELD_SECRETS_PID, and ends with it.
//   held_secret_service <program> [arguments...]
#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GMainLoop* g_loop = nullptr;
int g_code = 1;
char** g_argv = nullptr;

GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_destination(m), "org.freedesktop.DBus") != 0) {
        g_object_unref(m);
        return nullptr;
    }
    return m;
}

void child_ended(GPid, gint status, gpointer) {
    g_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    g_main_loop_quit(g_loop);
}

void name_acquired(GDBusConnection*, const gchar*, gpointer) {
    GPid pid = 0;
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, g_argv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, &err)) {
        std::fprintf(stderr, "held_secret_service: %s\n", err->message);
        g_main_loop_quit(g_loop);
        return;
    }
    if (const char* f = std::getenv("HELD_SECRETS_PID")) {
        if (FILE* out = std::fopen(f, "w")) {
            std::fprintf(out, "%d\n", int(pid));
            std::fclose(out);
        }
    }
    g_child_watch_add(pid, child_ended, nullptr);
}

void name_lost(GDBusConnection*, const gchar*, gpointer) {
    std::fprintf(stderr, "held_secret_service: org.freedesktop.secrets not owned\n");
    g_main_loop_quit(g_loop);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_argv = argv + 1;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        std::fprintf(stderr, "held_secret_service: %s\n", err->message);
        return 1;
    }
    g_dbus_connection_add_filter(bus, drop_calls, nullptr, nullptr);
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE, name_acquired, name_lost,
                                 nullptr, nullptr);
    g_main_loop_run(g_loop);
    return g_code;
}
