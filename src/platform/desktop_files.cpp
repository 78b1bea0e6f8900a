#include "platform/desktop_files.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace mondrel::platform {

namespace stdfs = std::filesystem;

namespace {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

std::string take_error(GError* e) {
    std::string s = e && e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return s;
}

// The absolute form of a path without resolving links; none when it does not exist.
std::optional<stdfs::path> existing(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    stdfs::path abs = stdfs::absolute(stdfs::path(path), ec);
    if (ec) return std::nullopt;
    if (!stdfs::exists(stdfs::symlink_status(abs, ec)) || ec) return std::nullopt;
    return abs.lexically_normal();
}

// Launches the default application for the file's type with the file; an error text otherwise.
Status launch_default(const stdfs::path& file, bool* no_app) {
    GPtr<GFile> f(g_file_new_for_path(file.c_str()));
    GError* e = nullptr;
    GPtr<GFileInfo> info(g_file_query_info(f.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                           nullptr, &e));
    if (!info) return err(take_error(e));
    const char* type = g_file_info_get_content_type(info.get());
    GPtr<GAppInfo> app(type ? g_app_info_get_default_for_type(type, FALSE) : nullptr);
    if (!app) {
        if (no_app) *no_app = true;
        return err(kNoAppForType);
    }
    GList files{f.get(), nullptr, nullptr};
    if (!g_app_info_launch(app.get(), &files, nullptr, &e)) return err(take_error(e));
    return {};
}

// org.freedesktop.FileManager1.ShowItems([uri], "") on the session bus.
Status show_items(const stdfs::path& file) {
    GError* e = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
    if (!bus) return err(take_error(e));
    GPtr<GFile> f(g_file_new_for_path(file.c_str()));
    char* uri = g_file_get_uri(f.get());
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (!reply) return err(take_error(e));
    g_variant_unref(reply);
    return {};
}

}  // namespace

Status reveal_file(const std::string& path) {
    auto file = existing(path);
    if (!file) return err(kFileNotFound);
    auto shown = show_items(*file);
    if (shown) return {};
    stdfs::path parent = file->parent_path();
    if (parent.empty()) parent = "/";
    if (launch_default(parent, nullptr)) return {};
    return err("The system couldn't show the file (" + shown.error().message + ")");
}

Status open_file(const std::string& path) {
    auto file = existing(path);
    if (!file) return err(kFileNotFound);
    bool no_app = false;
    auto launched = launch_default(*file, &no_app);
    if (launched) return {};
    if (no_app) return err(kNoAppForType);
    return err("The system couldn't open it (" + launched.error().message + ")");
}

Status open_uri(const std::string& uri) {
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) return err(take_error(e));
    return {};
}

}  // namespace mondrel::platform
