#pragma once
// A notes engine over a real notes.db for the webhook tests: a fake clock, a fake keyring, a
// network runtime of its own, settings whose webhooks the test sets, and the pages' sink recorded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/installed.hpp"
#include "keys/keys.hpp"
#include "net/runtime.hpp"
#include "notes/db.hpp"
#include "notes/edit_fixture.hpp"
#include "notes/engine.hpp"
#include "notes/store.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"
#include "webhooks/outbox.hpp"

namespace mondrel::notes::webhooks::testing {

// A loopback port nobody listens on.
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline settings::Webhook hook(std::string id, std::string kind) {
    settings::Webhook w;
    w.id = std::move(id);
    w.name = w.id;
    w.kind = std::move(kind);
    return w;
}

struct Hooks {
    testkit::TempDir dir;
    FakeClock clock;
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    std::unique_ptr<net::Runtime> runtime = std::make_unique<net::Runtime>("hooks-net", 2);
    notes::testing::FakeUi ui;
    std::mutex m;
    settings::Settings settings = settings::Settings::defaults();
    std::shared_ptr<NotesCore> core;
    std::shared_ptr<NotesEngine> engine;
    // What the outbox thread keeps between passes (lost with a restart, as in the program).
    OutboxBooks books;

    // The clock of the core (the fake one unless a test runs the thread on real time).
    Clock* core_clock = &clock;

    Hooks() {
        settings.notes.folder = (dir / "Notes").string();
        open();
    }

    // (Re)opens notes.db with a new core and engine, as a new start of the program does.
    void open() {
        engine.reset();
        core.reset();
        books = {};
        auto db = open_notes_db(dir / "notes.db");
        EXPECT_TRUE(db.ok());
        core = std::make_shared<NotesCore>(std::move(db).value(), *core_clock);
        NotesServices s;
        s.settings = [this] {
            std::lock_guard g(m);
            return settings;
        };
        s.ui = &ui;
        s.runtime = runtime.get();
        s.refresh_outbox = [this](int64_t id) { refresh_outbox(*engine, id); };
        engine = std::make_shared<NotesEngine>(core, std::move(s));
    }

    // Adds the webhook to the settings and its URL (and secret and header value) to the keyring.
    void add(const settings::Webhook& w, const std::string& url, const std::string& secret = {},
             const std::string& header_value = {}) {
        {
            std::lock_guard g(m);
            settings::upsert_webhook(settings, w);
        }
        if (!url.empty()) store_key(w.id, url);
        if (!secret.empty()) store_key(w.id + "#secret", secret);
        if (!header_value.empty()) store_key(w.id + "#header", header_value);
    }
    void store_key(const std::string& name, const std::string& value) { ASSERT_TRUE(keys::set(name, value).ok()); }
    void remove_webhooks() {
        std::lock_guard g(m);
        settings.integrations.webhooks.clear();
    }

    int64_t insert(Note n) {
        if (n.folder.empty()) n.folder = (dir / "Notes" / n.title).string();
        auto g = core->db_lock.lock();
        return insert_note(***g, n).value();
    }
    void save(const Note& n) {
        auto g = core->db_lock.lock();
        ASSERT_TRUE(save_note(***g, n).ok());
    }

    // Every delivery row, oldest first.
    std::vector<Delivery> rows() {
        auto g = core->db_lock.lock();
        auto st = (***g).prepare(
            "SELECT d.note_id, d.webhook_id, d.at, d.ok, d.auto, d.detail, d.event, d.status, d.bytes, "
            "COALESCE(n.title, '') FROM deliveries d LEFT JOIN notes n ON n.id = d.note_id ORDER BY d.id");
        return load_deliveries(*st).value();
    }
    std::vector<std::string> details() {
        std::vector<std::string> out;
        for (const auto& d : rows()) out.push_back(d.detail);
        return out;
    }
    // Every waiting entry, by id.
    std::vector<OutboxEntry> entries() {
        auto g = core->db_lock.lock();
        auto st = (***g).prepare("SELECT id, webhook_id, note_id, event, body, auto, attempts, created FROM outbox ORDER BY id");
        std::vector<OutboxEntry> out;
        (void)st->each([&](const sql::Stmt& row) { out.push_back(OutboxEntry::from_row(row).value()); });
        return out;
    }
    int64_t next_at(int64_t entry) {
        auto g = core->db_lock.lock();
        auto v = (***g).scalar("SELECT next_at FROM outbox WHERE id = ?1", {entry}).value();
        return v ? std::get<int64_t>(*v) : -1;
    }
    int64_t unix_now() { return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count(); }
    size_t note_changed(int64_t id) {
        std::lock_guard g(ui.m);
        size_t n = 0;
        for (const auto& e : ui.events) n += e == "note-changed " + std::to_string(id);
        return n;
    }
};

// A ready note with a summary, two speakers and three lines.
inline Note ready_note(std::string title = "Budget review") {
    Note n;
    n.created_at = "2026-11-03T14:30:00+01:00";
    n.duration_ms = 600'000;
    n.title = std::move(title);
    n.status = "ready";
    n.source = "manual";
    n.template_id = "meeting-notes";
    n.tags = {"finance"};
    n.speakers = {Speaker{"me", 1, "Iris Vale", true, "", false}, Speaker{"s2", 2, "", false, "", false}};
    n.segments = {Segment{0, 3000, "me", "Numbers first.", std::nullopt}, Segment{3000, 9000, "s2", "They look fine.", std::nullopt},
                  Segment{9000, 12000, "me", "Good.", std::nullopt}};
    n.summary = "## Overview\nThe budget holds.";
    n.action_items = {ActionItem{"Send sheet", "Iris Vale", "", true}};
    return n;
}

}  // namespace mondrel::notes::webhooks::testing
