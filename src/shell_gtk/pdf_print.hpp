#pragma once
// PDF files printed by WebKit from an HTML document in a hidden window of the desktop shell.
//
// Each print opens its own window "pdf<n>" (n from one process-wide counter) on print.html,
// never shown and without the pages' hook, writes the document into it, waits for the engine to
// lay it out, prints it with the file printer and closes the window, whatever happened. There
// is no readiness signal from the page: the waits are fixed.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "ports/ports.hpp"

struct _WebKitWebView;

namespace mondrel::shell {
class GtkShell;
}

namespace mondrel::pdf {

// The one answer of a print: a value (nothing = written, or a sentence), or none when the print
// never started and the slot was closed without one.
using Reply = std::function<void(std::optional<Status>)>;

// Prints the page shown in `view` to `target` with the file printer (PDF, no dialog); `reply`
// is called once on the GTK thread. A print that can't start logs "print to pdf failed to start:
// {}" and closes the slot. Main thread only.
void print_to_pdf(_WebKitWebView* view, const std::filesystem::path& target, Reply reply);
// The completion: an error gives "Couldn't write the PDF: {}", no success "Couldn't write the PDF".
Status on_pdf_done(const std::optional<std::string>& error, bool succeeded);

// "document.open();document.write(<html as a JSON string>);document.close();"
std::string page_script(const std::string& html);

struct PrintOptions {
    std::chrono::milliseconds before_write{600};
    std::chrono::milliseconds before_print{700};
    std::chrono::milliseconds longest_wait{60'000};  // from the moment the print is asked for
    // The script that puts the document into the page, and the print call (tests replace them).
    std::function<std::string(const std::string& html)> script = page_script;
    std::function<void(_WebKitWebView*, const std::filesystem::path&, Reply)> print = print_to_pdf;
};

// The desktop's PDF port. The file is printed as "{target}.part" and renamed over the target
// once written, so a failed print leaves a file that was there as it was.
class PdfWindows final : public ports::PdfPort {
public:
    explicit PdfWindows(shell::GtkShell& shell, PrintOptions options = {});
    void html_to_pdf(std::string html, std::filesystem::path target, std::function<void(Status)> done) override;

private:
    shell::GtkShell& shell_;
    PrintOptions options_;
};

// The label counter, one per process: pdf0, pdf1, ...
std::string next_label();

}  // namespace mondrel::pdf
