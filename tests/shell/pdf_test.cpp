// PDF files printed from HTML in hidden windows of the desktop shell, under a private X server:
// the file WebKit writes and what pdftotext reads from it, the window labels, the answers of a
// failed, a refused and an endless print, and the window closed after each.
#include "shell_gtk/pdf_print.hpp"

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "shell/events.hpp"
#include "shell/xvfb_kit.hpp"
#include "shell_gtk/gtk_shell.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

ui_assets::Response pages(const std::string& path) {
    ui_assets::Response r;
    r.status = path == "/print.html" ? 200 : 404;
    r.content_type = "text/html; charset=utf-8";
    r.body = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
    return r;
}

struct PdfTest : ::testing::Test {
    desktoptest::Xvfb x;
    shell::Events events;
    commands::Env env;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    std::unique_ptr<shell::GtkShell> gtk;
    testkit::TempDir dir;

    void SetUp() override {
        // GTK opens one display per process: ctest runs every test in a process of its own.
        static bool used = false;
        if (used) GTEST_SKIP() << "run one test per process (as ctest does)";
        used = true;
        ASSERT_TRUE(x.ok());
        env.events = &events;
        dispatcher = std::make_unique<commands::Dispatcher>(env);
        shell::ShellOptions o;
        o.dispatcher = dispatcher.get();
        o.events = &events;
        o.pages = pages;
        auto s = shell::GtkShell::start(o);
        ASSERT_TRUE(s) << s.error().message;
        gtk = std::move(*s);
    }
    void TearDown() override { gtk.reset(); }

    // Prints and pumps GTK until the answer; `seen` collects the pdf windows that existed.
    Status print(pdf::PdfWindows& p, const std::string& html, const stdfs::path& target, std::vector<std::string>* seen = nullptr,
                 int timeout_ms = 30'000) {
        std::optional<Status> answer;
        p.html_to_pdf(html, target, [&](Status st) { answer = std::move(st); });
        gtk->pump_until(
            [&] {
                if (seen)
                    for (int i = 0; i < 4; ++i) {
                        const std::string label = "pdf" + std::to_string(i);
                        if (gtk->exists(label) && std::find(seen->begin(), seen->end(), label) == seen->end())
                            seen->push_back(label);
                    }
                return answer.has_value();
            },
            timeout_ms);
        return answer ? std::move(*answer) : Status(Error("no answer"));
    }
};

TEST_F(PdfTest, PrintsTheDocumentAndClosesItsWindowAlsoAfterAFailure) {
    std::vector<std::string> seen;
    // A script error: the answer is the engine's text, the window closes, nothing is written.
    pdf::PrintOptions broken;
    broken.script = [](const std::string&) { return std::string("throw new Error('layout broke');"); };
    pdf::PdfWindows failing(*gtk, broken);
    testkit::write_text(dir / "kept.pdf", "EARLIER PDF");
    Status st = print(failing, "<p>x</p>", dir / "kept.pdf", &seen);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("layout broke"), std::string::npos) << st.error().message;
    EXPECT_EQ(testkit::read_text(dir / "kept.pdf"), "EARLIER PDF");
    EXPECT_FALSE(stdfs::exists(dir / "kept.pdf.part"));
    EXPECT_FALSE(gtk->exists("pdf0"));

    pdf::PdfWindows printer(*gtk);
    const std::string html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><script>var s = \"</script><p>Quoted \"Fjordline\" "
        "report</p>\n<p>Back\\slash and line\r\nbreak</p><p>Caf\u00e9 \u00fcber \u0141\u00f3d\u017a</p>"
        "<script>document.body.insertAdjacentHTML('beforeend', '<p>Script ran</p>');</script></body></html>";
    st = print(printer, html, dir / "kept.pdf", &seen);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(seen, (std::vector<std::string>{"pdf0", "pdf1"}));
    EXPECT_FALSE(gtk->exists("pdf1"));
    EXPECT_FALSE(stdfs::exists(dir / "kept.pdf.part"));
    const std::string bytes = testkit::read_text(dir / "kept.pdf");
    ASSERT_EQ(bytes.rfind("%PDF-", 0), 0u) << bytes.substr(0, 40);
    auto text = proc::run({"pdftotext", "-enc", "UTF-8", (dir / "kept.pdf").string(), "-"});
    ASSERT_TRUE(text) << "pdftotext (poppler-utils) is needed";
    // The engine's own failure (a folder that isn't there) comes back with its text.
    st = print(printer, "<p>nowhere</p>", dir / "missing" / "x.pdf", &seen);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message.rfind("Couldn't write the PDF", 0), 0u) << st.error().message;
    EXPECT_FALSE(gtk->exists("pdf2"));

    for (const char* want : {"Quoted \"Fjordline\" report", "Back\\slash and line", "Caf\u00e9 \u00fcber \u0141\u00f3d\u017a",
                             "Script ran"})
        EXPECT_NE(text->out.find(want), std::string::npos) << want << " in:\n" << text->out;
}

TEST_F(PdfTest, EndlessAndRefusedPrintsAnswerAndCloseTheWindow) {
    std::vector<pdf::Reply> held;  // never answered
    pdf::PrintOptions endless;
    endless.before_write = 10ms;
    endless.before_print = 10ms;
    endless.longest_wait = 300ms;
    endless.print = [&](_WebKitWebView* view, const stdfs::path&, pdf::Reply reply) {
        EXPECT_NE(view, nullptr);
        held.push_back(std::move(reply));
    };
    pdf::PdfWindows hanging(*gtk, endless);
    testkit::write_text(dir / "old.pdf", "OLD");
    std::vector<std::string> seen;
    const auto started = std::chrono::steady_clock::now();
    Status st = print(hanging, "<p>never</p>", dir / "old.pdf", &seen);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The PDF took too long");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(held.size(), 1u);
    EXPECT_FALSE(gtk->exists("pdf0"));
    EXPECT_EQ(testkit::read_text(dir / "old.pdf"), "OLD");
    // A late answer changes nothing.
    held.front()(Status{});
    EXPECT_EQ(testkit::read_text(dir / "old.pdf"), "OLD");

    // A print that never started closes its slot without a value; an engine error is passed on.
    const struct {
        std::optional<Status> reply;
        const char* sentence;
    } cases[] = {{std::nullopt, "Couldn't write the PDF"},
                 {pdf::on_pdf_done(std::string("Printer not found"), false), "Couldn't write the PDF: Printer not found"},
                 {pdf::on_pdf_done(std::nullopt, false), "Couldn't write the PDF"}};
    for (const auto& c : cases) {
        pdf::PrintOptions refused = endless;
        refused.print = [&](_WebKitWebView*, const stdfs::path&, pdf::Reply reply) { reply(c.reply); };
        pdf::PdfWindows p(*gtk, refused);
        st = print(p, "<p>x</p>", dir / "old.pdf", &seen);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, c.sentence);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"pdf0", "pdf1", "pdf2", "pdf3"}));
    for (const char* label : {"pdf1", "pdf2", "pdf3"}) EXPECT_FALSE(gtk->exists(label)) << label;
    EXPECT_TRUE(pdf::on_pdf_done(std::nullopt, true));

    // A print that can't start says so in the log and closes its slot without a value.
    log::Capture logs;
    std::vector<std::optional<Status>> replies;
    pdf::print_to_pdf(nullptr, dir / "x.pdf", [&](std::optional<Status> r) { replies.push_back(std::move(r)); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].has_value());
    EXPECT_TRUE(logs.contains("print to pdf failed to start: the window has no web view"));
}

TEST_F(PdfTest, TheDocumentReachesThePageUnchanged) {
    const std::string html = "<p id=\"a\">It's \"quoted\" \\ back</p>\n<script>x = '</script>';</script>\u2603\r\n\t\x01";
    const std::string script = pdf::page_script(html);
    ASSERT_TRUE(gtk->open({"probe", "print.html", "probe"}));
    ASSERT_TRUE(gtk->pump_until([&] { return gtk->loaded("probe"); }, 10'000));
    // The page's script run against a document that keeps what is written.
    auto got = gtk->run_script("probe", "let written = null; const doc = {open() {}, write(s) { written = s; }, close() {}};"
                                        "(function (document) {" + script + "})(doc); return written;");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(json::Json::parse(*got).get<std::string>(), html);
}

}  // namespace
