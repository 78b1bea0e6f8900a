// The desktop commands through the running program: a headless test copy driven over its
// bridge, with scripted dialogs (MONDREL_FAKE_DIALOGS) and the recording default application.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "core/json.hpp"
#include "history/history.hpp"
#include "shell/bridge.hpp"
#include "testkit/desktop.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

namespace {

const char* const kNames[] = {"qvr-20260301-1.ogg", "qvr-20260301-2.ogg", "qvr-20260301-3.ogg"};

struct Program {
    testkit::TempDir d;
    testkit::Desktop desktop;
    stdfs::path data = d / "data";
    stdfs::path answers = d / "dialog answers.json";
    std::unique_ptr<testkit::HeadlessProgram> run;
    httplib::Headers headers;
    int port = 0;

    void start() {
        testkit::HeadlessOptions o;
        o.env = {{"MONDREL_FAKE_DIALOGS", answers.string()}};
        o.bridge_limit = 10s;
        run = std::make_unique<testkit::HeadlessProgram>(data, d.path(), o);
        ASSERT_TRUE(run->ready()) << run->error();
        port = run->port();
        headers = run->auth();
        headers.emplace(shell::kLabelHeader, "main");
    }
    // The answer's JSON text, or "error: {sentence}".
    std::string post(const std::string& name, const json::Json& body = json::Json::object()) {
        auto res = run->post(name, body.dump(), {{shell::kLabelHeader, "main"}});
        if (!res.status) return "no answer";
        if (res.status == 200) return res.body;
        auto j = json::parse(res.body);
        return j && j->is_string() ? "error: " + j->get<std::string>() : res.body;
    }
};

// Collects the "recordings-move" payloads of the main window's event stream until one is
// finished; `connected` is set once the stream is open.
std::future<std::vector<std::string>> listen_moves(Program& p, std::shared_ptr<std::promise<void>> connected) {
    return std::async(std::launch::async, [port = p.port, headers = p.headers, connected] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(15, 0);
        std::string got;
        std::vector<std::string> moves;
        bool finished = false;
        bool open = false;
        cli.Get("/events?label=main", headers, [&](const char* data, size_t n) {
            if (!open) connected->set_value();
            open = true;
            got.append(data, n);
            size_t pos;
            while ((pos = got.find("\n\n")) != std::string::npos) {
                std::string chunk = got.substr(0, pos);
                got.erase(0, pos + 2);
                if (chunk.rfind("data: ", 0) != 0) continue;
                auto e = json::parse_ordered(chunk.substr(6));
                if (!e || (*e)["event"] != "recordings-move") continue;
                moves.push_back((*e)["payload"].dump());
                finished = (*e)["payload"]["finished"] == true;
            }
            return !finished;
        });
        return moves;
    });
}

std::vector<std::string> history_paths(const stdfs::path& db_path) {
    auto db = history::open_db(db_path);
    std::vector<std::string> out;
    if (!db) return out;
    auto st = (*db)->prepare("SELECT audio_path FROM dictations ORDER BY id");
    while (st && *st->step()) out.push_back(st->text(0));
    return out;
}

}  // namespace

TEST(DesktopCommandsBridge, AudioFolderMoveDictionaryFilesLinksAndWindows) {
    Program p;
    const stdfs::path old_root = p.d / "Old Audio", new_root = p.d / "New $(Audio)";
    stdfs::create_directories(old_root / "Transcribe");
    stdfs::create_directories(p.data);
    {
        auto db = history::open_db(p.data / history::kFileName);
        ASSERT_TRUE(db);
        for (const char* n : kNames) {
            testkit::write_text(old_root / "Transcribe" / n, std::string("opus ") + n);
            ASSERT_TRUE((*db)->run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, "
                                   "inserted_via, audio_path) VALUES ('2026-03-01T10:00:00Z', 't', 't', 1, 'p', 'm', "
                                   "'paste', ?1)",
                                   {(old_root / "Transcribe" / n).string()}));
        }
    }
    testkit::write_text(old_root / "Transcribe" / "keep.txt", "mine");
    const stdfs::path exported = p.d / "out" / "words.txt";
    stdfs::create_directories(exported.parent_path());
    testkit::write_text(p.answers, json::Json::array({exported.string(), nullptr}).dump());
    ASSERT_NO_FATAL_FAILURE(p.start());

    // Start fresh in the old folder, then move to the new one while a page listens.
    EXPECT_EQ(p.post("recordings_change", {{"folder", "  " + old_root.string() + " "}, {"mode", "fresh"}}), "null");
    EXPECT_EQ(json::parse(p.post("recordings_folder")).value()["transcribe"], (old_root / "Transcribe").string());
    EXPECT_EQ(p.post("recordings_stats"),
              R"({"folder":")" + (old_root / "Transcribe").string() + R"(","count":3,"bytes":69,"exists":true})");
    auto connected = std::make_shared<std::promise<void>>();
    auto moves = listen_moves(p, connected);
    ASSERT_EQ(connected->get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(p.post("recordings_change", {{"folder", new_root.string()}, {"mode", "move"}}), "null");
    ASSERT_EQ(moves.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(moves.get(), (std::vector<std::string>{R"({"done":0,"total":3,"finished":false,"error":null})",
                                                    R"({"done":1,"total":3,"finished":false,"error":null})",
                                                    R"({"done":2,"total":3,"finished":false,"error":null})",
                                                    R"({"done":3,"total":3,"finished":false,"error":null})",
                                                    R"({"done":3,"total":3,"finished":true,"error":null})"}));
    std::vector<std::string> want_paths;
    for (const char* n : kNames) {
        EXPECT_FALSE(stdfs::exists(old_root / "Transcribe" / n)) << n;
        EXPECT_EQ(testkit::read_text(new_root / "Transcribe" / n), std::string("opus ") + n);
        want_paths.push_back((new_root / "Transcribe" / n).string());
    }
    EXPECT_TRUE(stdfs::exists(old_root / "Transcribe" / "keep.txt"));
    EXPECT_EQ(history_paths(p.data / history::kFileName), want_paths);
    EXPECT_EQ(json::parse(testkit::read_text(p.data / "settings.json")).value()["recordings"]["folder"],
              new_root.string());

    // The dictionary goes out through the save dialog; the folder dialog is cancelled.
    const std::string imported = p.post("dictionary_import", {{"text", "Quevra\nFenwarp\nkwevra => Quevra\n"}});
    EXPECT_EQ(json::parse(imported).value()[1], 3);
    EXPECT_EQ(p.post("dictionary_export_file"), "true");
    EXPECT_EQ(testkit::read_text(exported),
              "# Quevra Voice dictionary\n# Vocabulary: one term per line\nQuevra\nFenwarp\n\n"
              "# Replacements: heard => write\nkwevra => Quevra\n");
    EXPECT_EQ(p.post("recordings_pick_folder"), "null");
    const std::string dialog_log = testkit::read_text(p.answers.string() + ".log");
    EXPECT_EQ(dialog_log,
              R"({"kind":"save","title":"Export dictionary","start_folder":"","proposed_name":"quevravoice-dictionary.txt","filters":[{"name":"Text","extensions":["txt"]}]})"
              "\n"
              R"({"kind":"folder","title":"Choose the Audio folder","start_folder":")" +
                  p.d.path().string() + R"(","proposed_name":"","filters":[]})" + "\n");

    // Links, the logs folder and the main window.
    EXPECT_EQ(p.post("open_url", {{"url", "https://quevra.app/docs/a_b/"}}), "error: Not an allowed link");
    EXPECT_FALSE(stdfs::exists(p.desktop.out()));
    EXPECT_EQ(p.post("open_url", {{"url", "https://quevra.app/docs/transcribe/#the-transcribe-screen"}}), "null");
    EXPECT_EQ(p.desktop.args(), std::vector<std::string>{"https://quevra.app/docs/transcribe/#the-transcribe-screen"});
    stdfs::remove(p.desktop.out());
    EXPECT_EQ(p.post("open_logs_folder"), "null");
    EXPECT_EQ(p.desktop.args(), std::vector<std::string>{(p.data / "logs").string()});
    EXPECT_EQ(p.post("hide_main"), "null");

    const std::string log = testkit::read_text(p.data / "logs" / "mondrel.log");
    for (const char* line : {"Audio folder changed (start fresh)", "moved 3 recordings to the new Audio folder",
                             "dictionary import: 3 entries added or changed", "MONDREL_FAKE_DIALOGS is set"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(DesktopCommandsBridge, LongDictionaryImportLeavesTheProgramAnswering) {
    Program p;
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += i % 2 ? "term" + std::to_string(i) + " => word" + std::to_string(i) + "\n" : "Term" + std::to_string(i) + "\n";
    const stdfs::path huge = p.d / "huge.txt";
    { std::ofstream(huge.string()); }
    stdfs::resize_file(huge, (size_t{17} << 20));
    testkit::write_text(p.answers, json::Json::array({huge.string()}).dump());
    ASSERT_NO_FATAL_FAILURE(p.start());

    // app_info is asked again and again on a connection of its own while the import runs; its
    // first answer, before the import, is not timed (the program's first call warms it up).
    std::atomic<bool> importing{true};
    std::promise<void> first;
    auto asked = std::async(std::launch::async, [&] {
        httplib::Client cli("127.0.0.1", p.port);
        cli.set_read_timeout(10, 0);
        std::vector<std::chrono::milliseconds> took;
        auto warm = cli.Post("/ipc/app_info", p.headers, "{}", "application/json");
        first.set_value();
        if (!warm || warm->status != 200) return took;
        while (importing) {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = cli.Post("/ipc/app_info", p.headers, "{}", "application/json");
            if (!r || r->status != 200) return std::vector<std::chrono::milliseconds>{};
            took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
            std::this_thread::sleep_for(5ms);
        }
        return took;
    });
    ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string imported = p.post("dictionary_import", {{"text", text}});
    const auto import_took = std::chrono::steady_clock::now() - t0;
    importing = false;
    const auto took = asked.get();

    auto reply = json::parse(imported);
    ASSERT_TRUE(reply) << imported.substr(0, 200);
    EXPECT_EQ((*reply)[1], 200000);
    EXPECT_LT(import_took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(import_took).count() << " ms";
    ASSERT_GE(took.size(), 2u) << "app_info did not answer";
    std::string waits;
    for (auto t : took) waits += " " + std::to_string(t.count());
    // A program held by the import would keep one answer waiting for most of the import; on a
    // loaded machine a single answer may take a quarter second for other reasons.
    const auto limit = std::max<std::chrono::nanoseconds>(250ms, import_took / 3);
    EXPECT_LT(*std::max_element(took.begin(), took.end()), limit) << "app_info took (ms):" << waits;
    const std::string before = testkit::read_text(p.data / "settings.json");
    const json::Json dictionary = json::parse(before).value()["dictionary"];
    EXPECT_EQ(dictionary, (*reply)[0]["dictionary"]);
    ASSERT_EQ(dictionary["vocabulary"].size(), 100000u);
    ASSERT_EQ(dictionary["replacements"].size(), 100000u);
    EXPECT_EQ(dictionary["vocabulary"][99999], "Term199998");
    EXPECT_EQ(dictionary["replacements"][99999], json::Json({{"heard", "term199999"}, {"write", "word199999"}}));

    // A 17 MiB file is refused from its size, and nothing changes.
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(p.post("dictionary_import_file"), "error: The dictionary file is larger than 16 MiB; nothing was imported");
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
    EXPECT_EQ(testkit::read_text(p.data / "settings.json"), before);
}
