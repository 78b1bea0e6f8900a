// The toolkit's file dialogs (the desktop portal's where one runs), shown on the window thread.
#include <gtk/gtk.h>

#include <future>

#include "platform_dialogs/file_dialogs.hpp"

namespace mondrel::platform {

std::shared_ptr<FileDialogs> make_gtk_dialogs(RunOnMain run_on_main);

namespace {

using Answer = std::optional<std::string>;

struct Pending {
    std::promise<Answer> answer;
};
using PendingPtr = std::shared_ptr<Pending>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingPtr*>(data);
    Answer a;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
            if (gchar* local = g_filename_from_uri(uri, nullptr, nullptr)) {
                a = std::string(local);
                g_free(local);
            } else {
                a = std::string(uri);
            }
            g_free(uri);
        }
    }
    (*pending)->answer.set_value(std::move(a));
    delete pending;
    g_object_unref(dialog);
}

// On the window thread: shows the dialog; the answer arrives through `pending`.
void show(const DialogRequest& r, const PendingPtr& pending) {
    if (!gdk_display_get_default()) {
        pending->answer.set_value(std::nullopt);
        return;
    }
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (r.kind == DialogRequest::Kind::Save) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
    } else if (r.kind == DialogRequest::Kind::PickFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    }
    GtkFileChooserNative* d = gtk_file_chooser_native_new(r.title.c_str(), nullptr, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_local_only(chooser, FALSE);
    if (!r.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, r.start_folder.c_str());
    if (r.kind == DialogRequest::Kind::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!r.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, r.proposed_name.c_str());
    }
    for (const auto& f : r.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    g_signal_connect(d, "response", G_CALLBACK(on_response), new PendingPtr(pending));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

class GtkDialogs final : public FileDialogs {
public:
    explicit GtkDialogs(RunOnMain run_on_main) : run_on_main_(std::move(run_on_main)) {}

    Answer ask(const DialogRequest& r) override {
        if (!run_on_main_) return std::nullopt;
        auto pending = std::make_shared<Pending>();
        auto answer = pending->answer.get_future();
        if (!run_on_main_([r, pending] { show(r, pending); })) return std::nullopt;
        pending.reset();
        // The user answers in their own time; the caller is a task's worker, never the window
        // thread. A window loop that ends first drops the task, and with it the promise.
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }

private:
    RunOnMain run_on_main_;
};

}  // namespace

std::shared_ptr<FileDialogs> make_gtk_dialogs(RunOnMain run_on_main) {
    return std::make_shared<GtkDialogs>(std::move(run_on_main));
}

}  // namespace mondrel::platform
