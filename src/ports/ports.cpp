#include "ports/ports.hpp"

#include "core/log.hpp"
#include "core/oneshot.hpp"

namespace mondrel::ports {

void NotBuilt::operator()(const char* member) const {
    {
        std::lock_guard lk(m_);
        if (!said_.emplace(member).second) return;
    }
    log::debug("mondrel_lib", std::string(member) + ": not built yet");
}

Status print_pdf_and_wait(PdfPort& port, std::string html, std::filesystem::path target, std::chrono::milliseconds limit) {
    auto [tx, rx] = oneshot<Status>();
    auto sender = std::make_shared<OneshotSender<Status>>(std::move(tx));
    port.html_to_pdf(std::move(html), std::move(target), [sender](Status st) { sender->send(std::move(st)); });
    auto got = rx.recv_for(limit);
    if (!got) return Error("The PDF took too long");
    if (!*got) return Error("Couldn't write the PDF");  // the answer was dropped unsent
    return std::move(**got);
}

std::vector<std::string> Ports::null_members() const {
    std::vector<std::string> out;
    const Port* all[] = {pill, tray, windows, updater, program, engines, local_speech, recording, notes_worker, recbar,
                         window_titles, pdf};
    for (const Port* p : all)
        for (std::string_view name : p->null_members()) out.emplace_back(name);
    return out;
}

}  // namespace mondrel::ports
