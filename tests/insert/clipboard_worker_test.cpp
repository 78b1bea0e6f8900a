// The clipboard worker's rules over a scripted backend.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "core/log.hpp"
#include "insert/clipboard.hpp"

namespace mondrel::insert::clipboard {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kText = 100, kMark = 200, kHtml = 300;

struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::vector<ClipboardEntry>, bool>> writes;
    uint64_t sequence = 1;
    bool block_writes = false;
    int backends = 0;
    std::vector<ClipboardEntry> content;
};

class ScriptedClipboard final : public platform::ClipboardBackend {
public:
    explicit ScriptedClipboard(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    int fd() const override { return -1; }
    void pump() override {}
    uint64_t sequence() override {
        std::lock_guard lk(s_->m);
        return s_->sequence;
    }
    std::optional<std::vector<ClipboardEntry>> snapshot() override {
        std::lock_guard lk(s_->m);
        return s_->content;
    }
    bool write(const std::vector<ClipboardEntry>& entries, bool marks) override {
        std::unique_lock lk(s_->m);
        s_->cv.wait_for(lk, 5s, [&] { return !s_->block_writes; });
        s_->writes.push_back({entries, marks});
        s_->content = entries;
        ++s_->sequence;
        return true;
    }
    uint64_t text_format() override { return kText; }
    uint64_t private_mark_format() override { return kMark; }
    void close() override {}

private:
    std::shared_ptr<Shared> s_;
};

struct Fixture {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    FakeClock clock;
    std::shared_ptr<ClipboardWorker> w;
    explicit Fixture(bool fake_clock = true) {
        auto s = shared;
        BackendFactory make = [s] {
            {
                std::lock_guard lk(s->m);
                ++s->backends;
            }
            return std::make_unique<ScriptedClipboard>(s);
        };
        w = fake_clock ? spawn_worker(make, clock) : spawn_worker(make);
    }
    ~Fixture() {
        {
            std::lock_guard lk(shared->m);
            shared->block_writes = false;
        }
        shared->cv.notify_all();
        quit(*w);
    }
};

TEST(ClipboardWorker, SetTextWritesOneTextEntryAndAnswersTheNewSequence) {
    Fixture f;
    auto a = set_text(*f.w, "", true);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.sequence, 2u);
    std::lock_guard lk(f.shared->m);
    ASSERT_EQ(f.shared->writes.size(), 1u);
    EXPECT_EQ(f.shared->writes[0].first, (std::vector<ClipboardEntry>{{kText, "", 0, 8}}));
    EXPECT_TRUE(f.shared->writes[0].second);
}

TEST(ClipboardWorker, RestoreAddsThePrivateMarkUnlessTheEntriesCarryOne) {
    log::Capture cap;
    Fixture f;
    std::vector<ClipboardEntry> plain = {{kText, "old", 0, 8}, {kHtml, "<b>old</b>", 0, 8}};
    std::vector<ClipboardEntry> marked = {{kText, "pw", 0, 8}, {kMark, "secret", 0, 8}};
    restore_later(*f.w, plain, 400ms, 1);
    restore_later(*f.w, marked, 400ms, 2);
    auto snap = snapshot(*f.w);  // served after both restores
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->entries, marked);
    EXPECT_EQ(snap->sequence, 3u);
    EXPECT_GE(f.clock.elapsed(), 800ms);  // each restore waited its delay
    std::lock_guard lk(f.shared->m);
    ASSERT_EQ(f.shared->writes.size(), 2u);
    EXPECT_TRUE(f.shared->writes[0].second);
    EXPECT_FALSE(f.shared->writes[1].second);
    EXPECT_TRUE(cap.contains("clipboard restored (2 formats, ok=true)"));
}

TEST(ClipboardWorker, RestoreIsSkippedWhenTheClipboardChanged) {
    log::Capture cap;
    Fixture f;
    restore_later(*f.w, {{kText, "old", 0, 8}}, 400ms, 7);
    ASSERT_TRUE(snapshot(*f.w));
    std::lock_guard lk(f.shared->m);
    EXPECT_TRUE(f.shared->writes.empty());
    EXPECT_TRUE(cap.contains("clipboard changed after paste; not restoring"));
}

TEST(ClipboardWorker, StuckWorkerIsReplacedAndTheCallerIsBackWithinTwoSeconds) {
    log::Capture cap;
    Fixture f(false);
    {
        std::lock_guard lk(f.shared->m);
        f.shared->block_writes = true;
    }
    auto start = std::chrono::steady_clock::now();
    auto a = set_text(*f.w, "stuck", false);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.sequence, 0u);
    EXPECT_LT(took, 2300ms);
    EXPECT_TRUE(cap.contains(
        "clipboard thread didn't answer in time (another app may be holding the clipboard); starting a new one"));
    // The next job goes to the new worker, which answers at once.
    auto s = snapshot(*f.w);
    EXPECT_TRUE(s);
    std::lock_guard lk(f.shared->m);
    EXPECT_EQ(f.shared->backends, 2);
}

TEST(ClipboardWorker, JobsAfterQuitRestartTheWorker) {
    log::Capture cap;
    Fixture f;
    EXPECT_TRUE(quit(*f.w));
    // The job is dropped at once (not after 2 s) and a fresh worker takes over.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(put(*f.w, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(put(*f.w, {}));
    std::lock_guard lk(f.shared->m);
    EXPECT_EQ(f.shared->backends, 2);
}

}  // namespace
}  // namespace mondrel::insert::clipboard
