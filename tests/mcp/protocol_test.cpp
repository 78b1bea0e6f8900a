#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/process.hpp"
#include "notes/db.hpp"
#include "notes/markdown.hpp"
#include "notes/store.hpp"
#include "search/mcp.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::search;
using namespace std::chrono_literals;

namespace {
struct Fixture {
    bool connector = true;
    std::vector<std::pair<std::string, std::string>> calls;
    mcp::Services services;
    Fixture() {
        services.connector_on = [this](const std::filesystem::path&) { return connector; };
        services.call_tool = [this](const std::filesystem::path&, const std::string& name, const json::Json& args) -> Result<json::Json> {
            calls.emplace_back(name, args.dump());
            if (name == "list_notes") return json::Json::array({json::Json{{"id", 1}, {"title", "Ünïcode"}}});
            return Error("Unknown tool " + name);
        };
    }
    std::string line(std::string_view l) { return mcp::handle_line("/data", services, l); }
};
}  // namespace

TEST(McpProtocol, RepliesByteForByte) {
    Fixture f;
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":"a","method":"nope"})", R"({"error":{"code":-32601,"message":"Method not found"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"id":9})", R"({"error":{"code":-32601,"message":"Method not found"},"id":9,"jsonrpc":"2.0"})"},
        {R"({"id":7)", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"x":[1]},"method":"ping","extra":true})", R"({"id":{"x":[1]},"jsonrpc":"2.0","result":{}})"},
        {"   ", ""},
        {"{}", ""},
        {"[1,2]", ""},
        {"42", ""},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
    };
    for (auto& c : cases) EXPECT_EQ(f.line(c.in), c.out) << c.in;
}

TEST(McpProtocol, InitializeChoosesTheVersion) {
    Fixture f;
    const std::string golden =
        R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Read-only access to the user's Quevra Voice meeting notes and dictations on this PC, plus older meeting notes in folders the user added. Search first, then read a note for detail; cite the note title, date and [mm:ss] time.","protocolVersion":"2025-06-18","serverInfo":{"name":"quevra-voice","title":"Quevra Voice notes","version":"0.7.8"}}})";
    EXPECT_EQ(f.line(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"), golden);
    for (auto params : {R"({"protocolVersion":"2099-01-01"})", R"({"protocolVersion":20250618})", R"([])"}) {
        std::string reply = f.line(std::string(R"({"id":2,"method":"initialize","params":)") + params + "}");
        EXPECT_NE(reply.find(R"("protocolVersion":"2025-11-25")"), std::string::npos) << params;
    }
    EXPECT_NE(f.line(R"({"id":3,"method":"initialize"})").find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
    EXPECT_NE(f.line(R"({"id":4,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})").find(R"("2024-11-05")"),
              std::string::npos);
}

TEST(McpProtocol, ToolsListGolden) {
    Fixture f;
    auto reply = json::parse(f.line(R"({"id":1,"method":"tools/list"})"));
    ASSERT_TRUE(reply.ok());
    auto& tools = (*reply)["result"]["tools"];
    ASSERT_EQ(tools.size(), 4u);
    std::vector<std::string> names;
    for (auto& t : tools) names.push_back(t["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"search_notes", "list_notes", "read_note", "get_action_items"}));
    EXPECT_EQ(tools[2].dump(),
              R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"Read one note: its summary (default), its full transcript with [mm:ss] Speaker lines (when the source has times), or the notes typed during it.","inputSchema":{"properties":{"id":{"description":"The note id from search_notes or list_notes.","type":"integer"},"part":{"enum":["summary","transcript","notes"],"type":"string"}},"required":["id"],"type":"object"},"name":"read_note"})");
    EXPECT_FALSE(tools[1]["inputSchema"].contains("required"));
    EXPECT_FALSE(tools[1]["inputSchema"]["properties"]["tag"].contains("description"));
}

TEST(McpProtocol, ToolCallsAndTheConnectorSwitch) {
    Fixture f;
    std::string ok = f.line(R"({"id":5,"method":"tools/call","params":{"name":"list_notes","arguments":{"limit":3}}})");
    EXPECT_EQ(ok, "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"[\\n  {\\n    \\\"id\\\": 1,\\n    \\\"title\\\": \\\"Ünïcode\\\"\\n  }\\n]\",\"type\":\"text\"}],\"structuredContent\":{\"result\":[{\"id\":1,\"title\":\"Ünïcode\"}]}}}");
    std::string bad = f.line(R"({"id":6,"method":"tools/call","params":{"name":"delete_note"}})");
    EXPECT_EQ(bad, R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool delete_note","type":"text"}],"isError":true}})");
    // Params that are not an object: the empty name, absent arguments.
    f.line(R"({"id":7,"method":"tools/call","params":[1]})");
    EXPECT_EQ(f.calls.back(), (std::pair<std::string, std::string>{"", "{}"}));

    f.connector = false;
    size_t before = f.calls.size();
    std::string off = f.line(R"({"id":8,"method":"tools/call","params":{"name":"list_notes"}})");
    EXPECT_EQ(off, "{\"id\":8,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"The Quevra Voice connector is turned off. Turn it on in Quevra Voice \u203a Settings \u203a Connectors.\",\"type\":\"text\"}],\"isError\":true}}");
    EXPECT_EQ(f.calls.size(), before);
    EXPECT_NE(f.line(R"({"id":9,"method":"tools/list"})").find("get_action_items"), std::string::npos);
}

TEST(McpProtocol, ServeFramesLinesAndStopsAtBadUtf8) {
    Fixture f;
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    std::string input = "{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":2,\"method\":\"ping\"}\n\xff\xfe\n{\"id\":3,\"method\":\"ping\"}\n";
    ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    mcp::serve("/data", f.services, in[0], out[1], err[1]);
    close(out[1]);
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    for (int fd : {in[0], out[0], err[0], err[1]}) close(fd);
}

namespace {
bool write_whole(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = write(fd, s.data(), s.size());
        if (n <= 0) return false;
        s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

const std::string kTooLongReply =
    R"({"error":{"code":-32600,"message":"The request line is longer than 16 MiB"},"id":null,"jsonrpc":"2.0"})";

std::string ping(int id) { return "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\"}"; }
std::string pong(int id) { return "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"result\":{}}"; }
// A ping of exactly `size` bytes, padded in a field the server ignores.
std::string padded_ping(int id, size_t size) {
    std::string head = "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\",\"pad\":\"";
    return head + std::string(size - head.size() - 2, 'a') + "\"}";
}
}  // namespace

TEST(McpProtocol, LinesUpToTheLimitAreReadLongerOnesRefusedAndSkipped) {
    const size_t limit = mcp::kMaxLineBytes;
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"exactly the limit", padded_ping(4, limit) + "\n" + ping(5) + "\n", pong(4) + "\n" + pong(5) + "\n"},
        {"one byte more, then lines in the same read", padded_ping(4, limit + 1) + "\n" + ping(5) + "\n" + ping(6) + "\n",
         kTooLongReply + "\n" + pong(5) + "\n" + pong(6) + "\n"},
        {"a carriage return counts", padded_ping(4, limit) + "\r\n" + ping(5) + "\r\n",
         kTooLongReply + "\n" + pong(5) + "\n"},
        {"three times the limit, never ended", ping(1) + "\n" + std::string(3 * limit, '7'),
         pong(1) + "\n" + kTooLongReply + "\n"},
        {"two in a row", std::string(limit + 1, '[') + "\n" + std::string(2 * limit, ' ') + "\n" + ping(2) + "\n",
         kTooLongReply + "\n" + kTooLongReply + "\n" + pong(2) + "\n"},
    };
    for (const auto& c : cases) {
        Fixture f;
        int in[2], out[2], err[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        std::thread writer([&] {
            write_whole(in[1], c.in);
            close(in[1]);
        });
        std::string got;
        std::thread reader([&] {
            char buf[65536];
            ssize_t n;
            while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        });
        mcp::serve("/data", f.services, in[0], out[1], err[1]);
        writer.join();
        close(out[1]);
        reader.join();
        EXPECT_EQ(got, c.out) << c.what;
        for (int fd : {in[0], out[0], err[0], err[1]}) close(fd);
    }
}

TEST(McpProtocol, StartupRefreshFailureIsOneStderrLine) {
    Fixture f;
    f.services.refresh_index = [](const std::filesystem::path&) -> Status { return Error("search.db is a folder"); };
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
    ASSERT_EQ(write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
    close(in[1]);
    mcp::serve("/data", f.services, in[0], out[1], err[1]);
    close(err[1]);
    close(out[1]);
    char buf[512];
    ssize_t n = read(err[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "quevra-voice: index refresh failed: search.db is a folder\n");
    n = read(out[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    f.connector = false;  // connector off: no refresh at all
    int called = 0;
    f.services.refresh_index = [&](const std::filesystem::path&) -> Status { return ++called, Status(); };
    int in2[2];
    ASSERT_EQ(pipe(in2), 0);
    close(in2[1]);
    mcp::serve("/data", f.services, in2[0], out[0], err[0]);
    EXPECT_EQ(called, 0);
    for (int fd : {in[0], out[0], err[0], in2[0]}) close(fd);
}

TEST(McpTexts, ClockLengthDateAndTicks) {
    EXPECT_EQ(notes::files::clock_text(65'000), "01:05");
    EXPECT_EQ(notes::files::clock_text(3'599'999), "59:59");
    EXPECT_EQ(notes::files::clock_text(3'723'000), "1:02:03");
    struct L {
        uint64_t ms;
        const char* text;
    } lengths[] = {{59'999, "59 s"}, {60'000, "1 min"}, {89'999, "1 min"}, {90'000, "2 min"}, {3'599'999, "60 min"},
                   {3'600'000, "1 h 00 min"}, {5'430'000, "1 h 30 min"}};
    for (auto& l : lengths) EXPECT_EQ(mcp::length_text(l.ms), l.text) << l.ms;
    EXPECT_EQ(mcp::date_text("2026-03-01T10:15:00+01:00"), "2026-03-01");
    EXPECT_EQ(mcp::date_text("2026-03-01"), "2026-03-01");
    EXPECT_EQ(mcp::date_text(""), "");
    EXPECT_EQ(mcp::date_text("2026-03-0\xc3\xa9x"), "2026-03-0\xc3\xa9x");  // byte 11 is inside a character
    EXPECT_TRUE(mcp::is_ticked_off("# Actions\n  - [x] Send the budget to Ann\n", "  Send the budget to Ann  "));
    EXPECT_TRUE(mcp::is_ticked_off("- [X] Send the budget", "Send the budget"));
    EXPECT_FALSE(mcp::is_ticked_off("- [ ] Send the budget", "Send the budget"));
    EXPECT_FALSE(mcp::is_ticked_off("- [x] send the budget", "Send the budget"));
    EXPECT_FALSE(mcp::is_ticked_off("- [x] anything", "   "));
    EXPECT_EQ(mcp::ext_part_missing_text("notes"), "No typed notes.");
    EXPECT_EQ(mcp::ext_part_missing_text("transcript"), "This note has no transcript.");
    EXPECT_EQ(mcp::ext_part_missing_text("Transcript"), "No summary.");
}

namespace {
// A running `mondrel --mcp` on two pipes: the test writes to `to_server` and reads `from_server`.
struct Server {
    pid_t pid = -1;
    int to_server = -1;
    int from_server = -1;
};

Server start_server(const std::filesystem::path& data) {
    Server s;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        setenv("MONDREL_DATA_DIR", data.c_str(), 1);
        std::string bin = testkit::mondrel_binary().string();
        execl(bin.c_str(), bin.c_str(), "--mcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    s.to_server = in[1];
    s.from_server = out[0];
    return s;
}
}  // namespace

TEST(McpProgram, ServesFromAnyArgumentPositionAndSurvivesAClosedOutput) {
    testkit::TempDir d;
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", (d / "data").string()}};
    o.stdin_data = "{\"id\":1,\"method\":\"ping\"}\n\xff\n{\"id\":2,\"method\":\"ping\"}\n";
    o.timeout = 20s;
    auto r = proc::run({testkit::mondrel_binary().string(), "x", "--mcp"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_FALSE(std::filesystem::exists(d / "data" / "logs"));

    // Standard output closed before the reply: a normal exit 0, not a signal.
    const Server server = start_server(d / "data");
    ASSERT_GT(server.pid, 0);
    close(server.from_server);  // nobody reads the replies
    std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
    (void)!write(server.to_server, ping.data(), ping.size());
    close(server.to_server);
    int st = 0;
    waitpid(server.pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

namespace {
// Reads one line from fd, waiting at most `limit`; empty on timeout or end of input.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (std::chrono::steady_clock::now() < end) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n') return line;
            line += c;
        } else if (n == 0) {
            return "";
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    return "";
}
}  // namespace

TEST(McpProgram, LoadsNoDesktopLibraries) {
    testkit::TempDir d;
    std::filesystem::create_directories(d / "data");
    testkit::write_text(d / "data" / "settings.json", R"({"schema":8,"connectors":{"mcp":true}})");
    const Server server = start_server(d / "data");
    ASSERT_GT(server.pid, 0);
    const pid_t pid = server.pid;
    // The start-up index refresh, initialize and a search: the server's whole working path.
    std::string requests =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-11-25\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"search_notes\","
        "\"arguments\":{\"query\":\"budget review\"}}}\n";
    ASSERT_EQ(write(server.to_server, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    const std::string first = read_line(server.from_server, 20s);
    const std::string second = read_line(server.from_server, 20s);
    EXPECT_NE(first.find("\"id\":1"), std::string::npos) << first;
    EXPECT_NE(second.find("\"id\":2"), std::string::npos) << second;
    // The process is still running (input is open): its mappings are what it loaded.
    const std::string maps = testkit::read_text("/proc/" + std::to_string(pid) + "/maps");
    close(server.to_server);
    int st = 0;
    waitpid(pid, &st, 0);
    close(server.from_server);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << "the maps don't show the process's libraries";
    for (const char* lib : {"libgtk-", "libgdk-", "libwebkit2gtk", "libjavascriptcoregtk", "libgst", "libX11",
                            "libXtst", "libxcb", "libayatana", "libappindicator", "libpulse", "libavcodec",
                            "libavformat", "libsecret", "libcurl", "libgio-", "libglib-", "libpng", "libopus",
                            "libsherpa", "libonnxruntime"}) {
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is loaded in --mcp mode";
    }
}

namespace {
// The peak resident memory of a running process in KiB, from /proc.
long peak_kib(pid_t pid) {
    const std::string status = testkit::read_text("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}
}  // namespace

// A 64 MiB line with no line feed yet: the error comes as soon as 16 MiB have been read, while
// the line is still arriving, and the server holds no more than the limit. Once the line ends,
// the next requests are answered: a search with a query near the limit as quickly as a short one.
TEST(McpProgram, AnOverLongLineIsRefusedAtOnceAndTheNextLinesAnswered) {
    testkit::TempDir d;
    std::filesystem::create_directories(d / "data");
    testkit::write_text(d / "data" / "settings.json", R"({"schema":8,"connectors":{"mcp":true}})");
    {
        auto db = notes::open_notes_db(d / "data" / "notes.db");
        ASSERT_TRUE(db.ok());
        for (const char* title : {"Budget review", "Hiring"}) {
            notes::Note n;
            n.title = title;
            n.created_at = "2026-03-01T10:00:00+01:00";
            n.duration_ms = 60'000;
            n.folder = (d / title).string();
            n.source = "manual";
            n.channels = "both";
            n.status = "ready";
            n.speakers = {{"s1", 1, "Ann", false, "", false}};
            n.segments = {{5'000, 9'000, "s1", "budget review plan for 2024 at 12:30", std::nullopt}};
            std::filesystem::create_directories(n.folder);
            ASSERT_TRUE(notes::insert_note(**db, n).ok());
        }
    }
    const Server server = start_server(d / "data");
    ASSERT_GT(server.pid, 0);
    const std::string start = ping(1) + "\n" +
                              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_note","arguments":{"id":)";
    std::thread writer([&] {
        write_whole(server.to_server, start);
        write_whole(server.to_server, std::string(size_t{64} << 20, '9'));
    });
    EXPECT_EQ(read_line(server.from_server, 20s), pong(1));
    EXPECT_EQ(read_line(server.from_server, 20s), kTooLongReply);
    writer.join();
    EXPECT_EQ(read_line(server.from_server, 200ms), "") << "nothing more before the line ends";
    const long peak = peak_kib(server.pid);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 40 * 1024) << "KiB at the peak";

    auto search = [](int id, const std::string& query) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"search_notes","arguments":{"query":")" + query + "\"}}}\n";
    };
    std::string words = "budget review";
    while (words.size() < (size_t{15} << 20)) words += " plan 2024, 12:30 -";
    std::thread rest([&] { write_whole(server.to_server, "}}}\n" + search(3, words) + search(4, "budget review plan 2024 12 30 plan 2024 12 30 plan 2024 12 30 plan 2024") + ping(5) + "\n"); });
    const auto sent = std::chrono::steady_clock::now();
    const std::string long_reply = read_line(server.from_server, 30s);
    const auto took = std::chrono::steady_clock::now() - sent;
    const std::string short_reply = read_line(server.from_server, 20s);
    rest.join();
    EXPECT_EQ(long_reply.substr(0, 17), R"({"id":3,"jsonrpc")");
    EXPECT_EQ(short_reply.substr(0, 17), R"({"id":4,"jsonrpc")");
    EXPECT_EQ(long_reply.substr(7), short_reply.substr(7));
    EXPECT_NE(short_reply.find("Budget review"), std::string::npos) << short_reply;
    EXPECT_NE(short_reply.find("Hiring"), std::string::npos) << short_reply;
    EXPECT_LT(took, 10s);
    EXPECT_EQ(read_line(server.from_server, 20s), pong(5));
    close(server.to_server);
    int st = 0;
    waitpid(server.pid, &st, 0);
    close(server.from_server);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(McpProgram, MissingDesktopModuleIsOneClearLine) {
    // A copy of the executable alone in a folder: desktop mode finds no module beside it.
    testkit::TempDir d;
    std::filesystem::copy_file(testkit::mondrel_binary(), d / "mondrel");
    std::filesystem::permissions(d / "mondrel", std::filesystem::perms::owner_all);
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", (d / "data").string()}, {"MONDREL_HEADLESS", "1"}};
    o.timeout = 20s;
    auto r = proc::run({(d / "mondrel").string()}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, "mondrel: the desktop module is missing: " + (d / "mondrel-desktop.so").string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(d / "data"));
}

TEST(McpProgram, DeepNestingIsAParseErrorNotACrash) {
    testkit::TempDir d;
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", (d / "data").string()}};
    auto deep = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":)" + deep(80000) + R"(,"method":"ping"})", parse_error},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + deep(80000) + "}", parse_error},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_notes","arguments":{"x":)" +
             deep(80000) + "}}}",
         parse_error},
        // 512 levels in all are still read: the id comes back as it was sent.
        {R"({"id":)" + deep(511) + R"(,"method":"ping"})", R"({"id":)" + deep(511) + R"(,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":)" + deep(512) + R"(,"method":"ping"})", parse_error},
    };
    for (auto& c : cases) o.stdin_data += c.in + "\n";
    o.stdin_data += "{\"id\":2,\"method\":\"ping\"}\n";
    o.timeout = 30s;
    auto r = proc::run({testkit::mondrel_binary().string(), "--mcp"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->exit_code, 0) << r->err;
    std::string want;
    for (auto& c : cases) want += c.out + "\n";
    want += "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
    EXPECT_EQ(r->out, want);
}
