#include "diagnostics/report.hpp"

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

using namespace mondrel;
using testkit::TempDir;

namespace {

diagnostics::Inputs base_inputs(const std::filesystem::path& data_dir) {
    diagnostics::Inputs in;
    in.version = "0.7.8";
    in.os_line = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)";
    in.settings.speech.fallback.reset();
    in.settings.dictation.hands_free_hotkey.reset();
    in.default_input = "Built-in Audio Analog Stereo";
    in.speech_ready = [](std::string_view) { return false; };
    in.llm_ready = [](std::string_view) { return false; };
    in.speech_name = [](std::string_view id) { return id == "groq" ? std::string("Groq") : std::string(id); };
    in.llm_name = [](std::string_view id) { return std::string(id); };
    in.data_dir = data_dir;
    in.webkit = "2.50.6";
    return in;
}

}  // namespace

TEST(Diagnostics, ReportWithNothingSetUp) {
    TempDir dir;
    std::filesystem::create_directories(dir / "logs");
    testkit::write_text(dir / "logs/mondrel.log", "first line\r\nAuthorization: Bearer abcdefghij\n");
    auto text = diagnostics::write(base_inputs(dir.path()));
    EXPECT_EQ(text,
              "Quevra Voice 0.7.8\n"
              "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)\n"
              "Microphone: Built-in Audio Analog Stereo\n"
              "Speech: primary Groq, fallback none, set up: none\n"
              "Language models set up: none\n"
              "Keys: dictate Ctrl+Space, hands-free off (registered)\n"
              "Updates: stable channel\n"
              "Setup finished: false\n"
              "\n"
              "Last 200 log lines:\n"
              "first line\n"
              "Authorization: [redacted]\n"
              "\n"
              "-- Graphics card --\n"
              "Use graphics card: off\n"
              "Cards: none found\n"
              "Support: not downloaded\n"
              "\n"
              "-- Display --\n"
              "Text size: 100% · Transparency effects: on\n"
              "WebKitGTK: 2.50.6\n"
              "Pill: not created\n"
              "Recording bar: not created\n");
}

TEST(Diagnostics, ReportWithEverythingPresent) {
    TempDir dir;
    auto in = base_inputs(dir.path());
    in.settings.audio.input_device = "USB Mic";
    in.settings.speech.fallback = "deepgram";
    in.settings.dictation.hands_free_hotkey = "Ctrl+Shift+Space";
    in.settings.updates.channel = settings::UpdateChannel::Dev;
    in.settings.onboarding.completed = true;
    in.speech_ready = [](std::string_view id) { return id == "openai" || id == "groq"; };
    in.llm_ready = [](std::string_view id) { return id == "google" || id == "openrouter"; };
    in.hotkeys.dictate_error = "Ctrl+Space is taken";
    in.hotkeys.bar_error = "Ctrl+Alt+B is taken";
    in.graphics.enabled = true;
    in.graphics.last_failure = "device lost";
    diagnostics::Card basic;
    basic.name = "Microsoft Basic Render Driver";
    basic.vendor_id = 0x1414;
    diagnostics::Card igpu{1, "Intel Iris Xe", 0x8086, false, 512ULL << 20, 16ULL << 30, true, false, std::nullopt,
                           false};
    diagnostics::Card dgpu{2, "NVIDIA RTX 4070", 0x10de, false, 12ULL << 30, 0, false, true, "31.0.15.5222", true};
    diagnostics::Card soft;
    soft.index = 3;
    soft.name = "llvmpipe (LLVM 15.0.6, 256 bits)";
    in.cards = {basic, igpu, dgpu, soft};
    in.runtime_present = true;
    in.loaded_runtime = "1.24.4";
    in.monitors = {{2560, 1440, 150, true, 0, 0}, {1920, 1080, 100, false, 2560, -200}};
    in.text_scale = 125;
    in.transparency = false;
    in.fonts = {{"pill", "Inter"}, {"bar", "Cantarell"}};
    in.pill = diagnostics::WindowGeometry{180, 41, 144, 270, 62, 0, 0, true};
    diagnostics::BarGeometry bar;
    bar.window = {101, 33, 0, 0, 0, 2, 3, false};
    bar.mini = true;
    bar.spot = diagnostics::BarGeometry::Spot{1800, 40, true};
    in.bar = bar;
    auto text = diagnostics::write(in);
    const std::string want_tail =
        "Microphone: USB Mic\n"
        "Speech: primary Groq, fallback deepgram, set up: Groq, openai\n"
        "Language models set up: openrouter, google\n"
        "Keys: dictate Ctrl+Space, hands-free Ctrl+Shift+Space (Ctrl+Space is taken; Ctrl+Alt+B is taken)\n"
        "Updates: dev channel\n"
        "Setup finished: true\n"
        "\n"
        "Last 200 log lines:\n"
        "\n"
        "-- Graphics card --\n"
        "Use graphics card: on\n"
        "Card 1: Intel Iris Xe · shared memory (+ 16.0 GB borrowed, not used)\n"
        "Card 2: NVIDIA RTX 4070 · 12.0 GB · driver too old for GPU compute · driver 31.0.15.5222 · used\n"
        "Support: downloaded, ONNX Runtime 1.24.4 loaded\n"
        "Last failure: device lost\n"
        "\n"
        "-- Display --\n"
        "Monitor 1: 2560×1440 at 150% (primary) at 0,0\n"
        "Monitor 2: 1920×1080 at 100% at 2560,-200\n"
        "Text size: 125% · Transparency effects: off\n"
        "WebKitGTK: 2.50.6\n"
        "Font: bar Cantarell, pill Inter\n"
        "Pill: 180×41 CSS px at 150% = 270×62 px (window 270×62, frame 0×0, shown)\n"
        "Recording bar: 101×33 CSS px at 100% = 101×33 px (window 0×0, frame 2×3, hidden, mini pill) at 1800,40 "
        "(Right edge)\n";
    ASSERT_GT(text.size(), want_tail.size());
    EXPECT_EQ(text.substr(text.find("Microphone:")), want_tail);

    in.runtime_present = true;
    in.loaded_runtime.reset();
    EXPECT_NE(diagnostics::write(in).find("Support: downloaded (ONNX Runtime 1.24.4)\n"), std::string::npos);
}

TEST(Diagnostics, LogTailKeepsTheLast200Lines) {
    std::string log;
    for (int i = 1; i <= 1000; ++i) log += "line " + std::to_string(i) + (i < 1000 ? "\r\n" : "");
    auto tail = diagnostics::log_tail(log);
    EXPECT_EQ(tail.rfind("line 801\n", 0), 0u);
    EXPECT_EQ(tail.substr(tail.size() - 10), "line 1000\n");
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 200);
    EXPECT_EQ(tail.find('\r'), std::string::npos);

    std::string short_log;
    for (int i = 1; i <= 150; ++i) short_log.append("l").append(std::to_string(i)).append("\n");
    const auto short_tail = diagnostics::log_tail(short_log);
    EXPECT_EQ(std::count(short_tail.begin(), short_tail.end(), '\n'), 150);
    EXPECT_EQ(diagnostics::log_tail(""), "");
    EXPECT_EQ(diagnostics::log_tail("ok\n\xff\xfe\n"), "");
    EXPECT_EQ(diagnostics::log_tail("a\n\nb\n"), "a\n\nb\n");
}

TEST(Diagnostics, Masking) {
    const std::string token40(40, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"Authorization: Bearer " + token40, "Authorization: [redacted]"},
        {"hash " + std::string(32, 'a') + " end", "hash [redacted] end"},
        {"hash " + std::string(31, 'a') + " end", "hash " + std::string(31, 'a') + " end"},
        {"key gsk_abc123 here", "key [redacted] here"},
        {"GSK_ABCDEF", "[redacted]"},
        {"sk-ant-api03-xyz", "[redacted]"},
        {"sk-12345", "sk-12345"},
        {"url?key=abcdef&x=1", "url?[redacted]&x=1"},
        {"token: abc.def.ghi", "[redacted]"},
        {"TOKEN==abcdefg", "[redacted]"},
        {"bearer\tabcdef", "[redacted]"},
        {"nothing to hide", "nothing to hide"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(diagnostics::mask(in), out) << in;
}

TEST(Diagnostics, HugeLineIsMaskedWithoutHanging) {
    std::string line(2'000'000, 'a');
    line[1'000'000] = ' ';
    auto tail = diagnostics::log_tail(line);
    EXPECT_EQ(tail, "[redacted] [redacted]\n");
    std::string mixed;
    for (int i = 0; i < 200'000; ++i) mixed += "token ";
    EXPECT_LE(diagnostics::log_tail(mixed).size(), mixed.size() + 1);
}

TEST(Diagnostics, MissingLogGivesAnEmptyTail) {
    TempDir dir;
    auto text = diagnostics::write(base_inputs(dir.path()));
    EXPECT_NE(text.find("Last 200 log lines:\n\n-- Graphics card --\n"), std::string::npos);
}

TEST(Diagnostics, OsLine) {
    TempDir dir;
    testkit::write_text(dir / "a", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    EXPECT_EQ(diagnostics::os_line(dir / "a", "6.1.0-18-amd64"), "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)");
    testkit::write_text(dir / "b", "PRETTY_NAME=Arch\n");
    EXPECT_EQ(diagnostics::os_line(dir / "b", "6.8.1"), "Arch (kernel 6.8.1)");
    testkit::write_text(dir / "c", "NAME=x\n");
    EXPECT_EQ(diagnostics::os_line(dir / "c", "6.8.1"), "Linux (unknown version)");
    EXPECT_EQ(diagnostics::os_line(dir / "missing", "6.8.1"), "Linux (unknown version)");
}

TEST(Diagnostics, HeadlessProbes) {
    EXPECT_TRUE(diagnostics::monitors().empty());
    EXPECT_TRUE(diagnostics::transparency_on());
    int scale = diagnostics::text_scale_percent();
    EXPECT_GT(scale, 0);
    EXPECT_EQ(diagnostics::webkit_version().find('.') != std::string::npos, true);
}
