// The clipboard worker's rules over the in-memory clipboard.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "insert/clipboard.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/clipboard.hpp"

namespace mondrel::insert::clipboard {
namespace {

using namespace std::chrono_literals;
using platform::FakeClipboard;

constexpr uint64_t kText = FakeClipboard::kText, kMark = FakeClipboard::kPrivateMark, kHtml = 300;

struct Fixture {
    std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
    FakeClock clock;
    std::shared_ptr<ClipboardWorker> w;
    explicit Fixture(bool fake_clock = true) {
        BackendFactory make = [c = clip] { return c->backend(); };
        w = fake_clock ? spawn_worker(make, clock) : spawn_worker(make);
    }
    ~Fixture() {
        clip->block(false);
        quit(*w);
    }
};

TEST(ClipboardWorker, SetTextWritesOneTextEntryAndAnswersTheNewSequence) {
    Fixture f;
    auto a = set_text(*f.w, "", true);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.sequence, 2u);
    EXPECT_EQ(f.clip->writes(), (std::vector<FakeClipboard::Write>{{{{kText, "", 0, 8}}, true}}));
}

TEST(ClipboardWorker, SnapshotCarriesTheSequenceReadBeforeIt) {
    Fixture f;
    f.clip->copy({{kText, "copied", 0, 8}, {kHtml, "<i>copied</i>", 0, 8}});
    auto s = snapshot(*f.w);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sequence, 2u);
    EXPECT_EQ(s->entries, f.clip->content());
    f.clip->set_unreadable(true);
    log::Capture cap;
    EXPECT_FALSE(snapshot(*f.w));
    EXPECT_FALSE(cap.contains("starting a new one"));  // an answer, not a stuck worker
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
    EXPECT_EQ(f.clip->writes(), (std::vector<FakeClipboard::Write>{{plain, true}, {marked, false}}));
    EXPECT_TRUE(cap.contains("clipboard restored (2 formats, ok=true)"));
}

TEST(ClipboardWorker, RestoreIsSkippedWhenTheClipboardChanged) {
    log::Capture cap;
    Fixture f;
    auto a = set_text(*f.w, "dictated", true);
    // The user copies something before the restore's delay is over (the fake clock makes the
    // delay pass at once, so the copy comes first here).
    f.clip->copy({{kText, "copied meanwhile", 0, 8}});
    restore_later(*f.w, {{kText, "old", 0, 8}}, 400ms, a.sequence);
    ASSERT_TRUE(snapshot(*f.w));
    EXPECT_EQ(f.clip->writes().size(), 1u);
    EXPECT_EQ(f.clip->content(), (std::vector<ClipboardEntry>{{kText, "copied meanwhile", 0, 8}}));
    EXPECT_TRUE(cap.contains("clipboard changed after paste; not restoring"));
}

TEST(ClipboardWorker, StuckWorkerIsReplacedAndTheCallerIsBackWithinTwoSeconds) {
    log::Capture cap;
    Fixture f(false);
    f.clip->block(true);
    auto start = std::chrono::steady_clock::now();
    auto a = set_text(*f.w, "stuck", false);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.sequence, 0u);
    EXPECT_LT(took, 2300ms);
    EXPECT_TRUE(cap.contains(
        "clipboard thread didn't answer in time (another app may be holding the clipboard); starting a new one"));
    // The next job goes to the new worker.
    f.clip->block(false);
    EXPECT_TRUE(snapshot(*f.w));
    EXPECT_EQ(f.clip->backends(), 2);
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
    EXPECT_EQ(f.clip->backends(), 2);
}

}  // namespace
}  // namespace mondrel::insert::clipboard
