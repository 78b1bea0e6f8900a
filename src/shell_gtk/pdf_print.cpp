#include "shell_gtk/pdf_print.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "shell_gtk/gtk_shell.hpp"

namespace mondrel::pdf {

namespace {

constexpr const char* kTarget = "mondrel_lib::pdf";

// The print's answer slot, owned by the print operation's "finished" handler: released without
// an answer (the operation went away unfinished), it closes the slot without a value.
struct Slot {
    Reply reply;
    std::optional<std::string> error;
    bool answered = false;
    void answer(std::optional<Status> v) {
        if (answered) return;
        answered = true;
        reply(std::move(v));
    }
    ~Slot() { answer(std::nullopt); }
};

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<Slot*>(data)->error = error && error->message ? error->message : "unknown error";
}

void on_finished(WebKitPrintOperation* op, gpointer data) {
    auto* slot = static_cast<Slot*>(data);
    slot->answer(on_pdf_done(slot->error, !slot->error));
    // Released once the signal has returned; the handlers' slot goes with it.
    g_idle_add(
        [](gpointer o) -> gboolean {
            g_object_unref(o);
            return G_SOURCE_REMOVE;
        },
        op);
}

struct Job {
    std::string label;
    std::filesystem::path target;
    std::filesystem::path part;
    std::function<void(Status)> done;
    bool answered = false;
};

void drop_part(const std::filesystem::path& part) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(part, ec))) std::filesystem::remove(part, ec);
}

}  // namespace

Status on_pdf_done(const std::optional<std::string>& error, bool succeeded) {
    if (error) return Error("Couldn't write the PDF: " + *error);
    if (!succeeded) return Error("Couldn't write the PDF");
    return {};
}

void print_to_pdf(_WebKitWebView* view, const std::filesystem::path& target, Reply reply) {
    auto cannot_start = [&](const std::string& why) {
        log::warn(kTarget, "print to pdf failed to start: " + why);
        reply(std::nullopt);
    };
    if (!view) return cannot_start("the window has no web view");
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(target).c_str(), nullptr, &err);
    if (!uri) {
        const std::string why = err && err->message ? err->message : "the path has no file URI";
        if (err) g_error_free(err);
        return cannot_start(why);
    }
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);

    WebKitPrintOperation* op = webkit_print_operation_new(WEBKIT_WEB_VIEW(view));
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    auto* slot = new Slot{std::move(reply), std::nullopt, false};
    g_signal_connect(op, "failed", G_CALLBACK(on_failed), slot);
    g_signal_connect_data(op, "finished", G_CALLBACK(on_finished), slot,
                          [](gpointer data, GClosure*) { delete static_cast<Slot*>(data); }, GConnectFlags(0));
    webkit_print_operation_print(op);
}

std::string page_script(const std::string& html) {
    return "document.open();document.write(" + json::write(json::Json(html)) + ");document.close();";
}

std::string next_label() {
    static std::atomic<uint32_t> counter{0};
    return "pdf" + std::to_string(counter.fetch_add(1));
}

PdfWindows::PdfWindows(shell::GtkShell& shell, PrintOptions options) : shell_(shell), options_(std::move(options)) {}

void PdfWindows::html_to_pdf(std::string html, std::filesystem::path target, std::function<void(Status)> done) {
    auto job = std::make_shared<Job>();
    job->label = next_label();
    job->target = target;
    job->part = target;
    job->part += ".part";
    job->done = std::move(done);
    shell::GtkShell* shell = &shell_;
    const PrintOptions* opt = &options_;

    // Every step runs on the GTK thread; none waits there: the pauses are timers.
    auto end = [shell](const std::shared_ptr<Job>& j, Status st) {
        if (j->answered) return;
        j->answered = true;
        shell->close(j->label);
        if (shell->exists(j->label)) log::debug(kTarget, "pdf window still closing");
        if (st && ::rename(j->part.c_str(), j->target.c_str()) != 0)
            st = Error("Couldn't write the PDF: " + fs::os_error_text(errno));
        if (!st) drop_part(j->part);
        j->done(std::move(st));
    };

    auto print = [shell, opt, end](std::shared_ptr<Job> j) {
        shell->post_after(opt->longest_wait, [j, end] { end(j, Error("The PDF took too long")); });
        _WebKitWebView* view = shell->web_view(j->label);
        if (!view) return end(j, Error("There is no window " + j->label));
        opt->print(view, j->part, [j, end](std::optional<Status> r) {
            end(j, r ? std::move(*r) : Status(Error("Couldn't write the PDF")));
        });
    };

    auto write = [shell, opt, end, print, html = std::move(html)](std::shared_ptr<Job> j) {
        shell->evaluate(j->label, opt->script(html), [shell, opt, end, print, j](Status st) {
            if (!st) return end(j, std::move(st));
            shell->post_after(opt->before_print, [print, j] { print(j); });
        });
    };

    shell->post_after(std::chrono::milliseconds(0), [shell, opt, end, write, job] {
        shell::WindowSpec spec;
        spec.label = job->label;
        spec.page = "print.html";
        spec.title = "Quevra Voice export";
        spec.width = 900;
        spec.height = 1200;
        if (auto st = shell->open(spec); !st) {
            job->answered = true;  // no window: nothing to close
            return job->done(Error("Couldn't prepare the PDF: " + st.error().message));
        }
        shell->post_after(opt->before_write, [write, job] { write(job); });
    });
}

}  // namespace mondrel::pdf
