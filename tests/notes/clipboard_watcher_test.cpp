// The meeting's clipboard watcher on a real X server (a private Xvfb): pictures offered by xclip
// land in the running recording's note, with the toast and the recording's last image.
#include "notes/clipboard_watcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "dib_fixture.hpp"
#include "edit_fixture.hpp"
#include "hotkey/xtestkit.hpp"
#include "notes/recording.hpp"
#include "notes/snips.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_formats.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A real PNG whose pixels depend on `seed`.
std::string png_of(uint8_t seed) {
    auto px = [seed](int32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{seed, static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), 0};
    };
    auto png = snips::dib_to_png(make_dib(6, 4, 24, px));
    return png ? as_string(*png) : std::string();
}

std::string bmp_file(const std::string& dib) {
    std::string file(14, '\0');
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<uint32_t>(14 + dib.size()));
    put32(file, 10, 14 + 40);
    return file + dib;
}

std::string read_file(const stdfs::path& p) { return testkit::read_text(p); }

std::vector<std::string> files_in(const stdfs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A clipboard with fixed offers, for the cases one xclip can't offer (two targets at once).
class FixedClipboard final : public platform::ClipboardBackend {
public:
    std::vector<platform::ClipboardEntry> entries;
    int fd() const override { return -1; }
    void pump() override {}
    uint64_t sequence() override { return 1; }
    std::optional<std::vector<platform::ClipboardEntry>> snapshot() override { return entries; }
    bool write(const std::vector<platform::ClipboardEntry>&, bool) override { return false; }
    uint64_t text_format() override { return 0; }
    uint64_t private_mark_format() override { return 0; }
    void close() override {}
};

class Watcher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb didn't start";
        clipboard = platform::make_x11_clipboard();
        ASSERT_GE(clipboard->fd(), 0);
        Note n = Engine::sample();
        n.title = "Standup";
        n.status = "recording";
        n.created_at = "2026-12-16T14:25:00+01:00";  // its own offset, whatever TZ says
        n.images.clear();
        id = f.insert(n);
        start_recording_at(clock.now());
    }
    void TearDown() override {
        for (int pid : owners) xtest::stop_process(pid);
        if (clipboard) clipboard->close();
    }
    void start_recording_at(Clock::SteadyPoint at) {
        auto s = std::make_shared<RecordingSession>();
        s->note_id = id;
        s->started = at;
        s->clipboard_stop = stop;
        session = s;
        auto g = f.core->recording.lock();
        **g = std::move(s);
    }
    void end_recording() {
        auto g = f.core->recording.lock();
        (**g).reset();
    }
    void offer(const std::string& bytes, const std::string& target) {
        int pid = xtest::xclip_own(bytes, target);
        ASSERT_GT(pid, 0);
        owners.push_back(pid);
    }
    std::unique_ptr<ClipboardWatcher> make(std::weak_ptr<NotesCore> core) {
        return std::make_unique<ClipboardWatcher>(*clipboard, std::move(core), f.engine->services, stop,
                                                  [this](std::chrono::milliseconds d) {
                                                      waits.push_back(d.count());
                                                      return !stop->load();
                                                  });
    }
    stdfs::path images() { return stdfs::path(f.stored(id).folder) / "images"; }
    // The note's images as notes.db holds them.
    std::string images_column() {
        auto g = f.core->db_lock.lock();
        auto v = (***g).scalar("SELECT images FROM notes WHERE id = " + std::to_string(id));
        if (!v || !*v) return "";
        auto text = std::get_if<std::string>(&**v);
        return text ? *text : "";
    }
    std::optional<BarToast> toast_now() { return f.core->toasts.current(clock.now()); }

    xtest::Xvfb x;
    FakeClock clock;
    Engine f{clock};
    std::unique_ptr<platform::ClipboardBackend> clipboard;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<RecordingSession> session;
    std::vector<int> owners;
    std::vector<long> waits;
    int64_t id = 0;
};

}  // namespace

TEST(RecordingTimeText, MinutesAndSecondsThenHours) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "00:00"}, {187'000, "03:07"}, {187'999, "03:07"}, {3'599'999, "59:59"},
        {3'600'000, "1:00:00"}, {3'725'000, "1:02:05"}, {36'000'000, "10:00:00"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(recording_time_text(ms), text) << ms;
}

TEST_F(Watcher, NewPicturesLandInTheNoteAtTheirMoment) {
    const std::string before = png_of(1), first = png_of(2), second = png_of(3);
    offer(before, "image/png");
    auto w = make(f.core);
    w->begin();

    // Nothing changed: one poll, nothing read. The picture that was there at the start, copied
    // again, is not new either.
    ASSERT_TRUE(w->poll());
    EXPECT_EQ(waits, (std::vector<long>{500}));
    offer(before, "image/png");
    ASSERT_TRUE(w->poll());
    EXPECT_TRUE(f.stored(id).images.empty());
    waits.clear();

    // A picture copied 3 min 7 s in.
    clock.advance(187'000ms);
    offer(first, "image/png");
    ASSERT_TRUE(w->poll());
    EXPECT_EQ(waits, (std::vector<long>{500, 150}));  // the change settles before it is read
    EXPECT_EQ(files_in(images()), (std::vector<std::string>{"1428 at 3m07s.png"}));
    EXPECT_EQ(read_file(images() / "1428 at 3m07s.png"), first);
    EXPECT_EQ(images_column(), R"([{"file":"1428 at 3m07s.png","offset_ms":187000,"caption":"","source":"clipboard"}])");
    EXPECT_EQ(toast_now(), (BarToast{"image", "Saved to note at 03:07", "images/1428 at 3m07s.png", id,
                                     std::string("1428 at 3m07s.png")}));
    ASSERT_TRUE(session->last_image.has_value());
    EXPECT_EQ(session->last_image->first, "1428 at 3m07s.png");
    EXPECT_EQ(session->last_image->second, clock.now());

    // Another one in the same second takes the next free name.
    clock.advance(300ms);
    offer(second, "image/png");
    ASSERT_TRUE(w->poll());
    EXPECT_EQ(files_in(images()), (std::vector<std::string>{"1428 at 3m07s-2.png", "1428 at 3m07s.png"}));
    EXPECT_EQ(f.stored(id).images.size(), 2u);

    // The same picture again, then text: the owner changes, nothing is added.
    offer(second, "image/png");
    ASSERT_TRUE(w->poll());
    offer("meeting notes", "UTF8_STRING");
    ASSERT_TRUE(w->poll());
    EXPECT_EQ(f.stored(id).images.size(), 2u);
    EXPECT_EQ(files_in(images()).size(), 2u);

    // The toast shows for 4 s.
    clock.advance(3'900ms);
    EXPECT_TRUE(toast_now().has_value());
    clock.advance(200ms);
    EXPECT_FALSE(toast_now().has_value());

    // An hour in, the toast writes hours.
    clock.advance(3'725'000ms - 187'300ms - 4'100ms);
    offer(first, "image/png");
    ASSERT_TRUE(w->poll());
    auto t = toast_now();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->text, "Saved to note at 1:02:05");
    EXPECT_EQ(t->file, "1527 at 62m05s.png");

    // The stop flag ends the watcher at its next poll, without reading the clipboard.
    stop->store(true);
    waits.clear();
    offer(second, "image/png");
    EXPECT_FALSE(w->poll());
    EXPECT_EQ(waits, (std::vector<long>{500}));
    EXPECT_EQ(f.stored(id).images.size(), 3u);
}

TEST_F(Watcher, OnlyABitmapOfferedBecomesAPng) {
    auto px = [](int32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(30 * x), static_cast<uint8_t>(60 * y), 90, 0};
    };
    const std::string dib = make_dib(3, 2, 24, px);
    auto w = make(f.core);
    w->begin();
    clock.advance(5'000ms);
    offer(bmp_file(dib), "image/bmp");
    ASSERT_TRUE(w->poll());
    const std::string saved = read_file(images() / "1425 at 0m05s.png");
    auto got = decode_png(std::vector<uint8_t>(saved.begin(), saved.end()));
    auto want = snips::dib_pixels(dib);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(got->rgba, std::vector<uint8_t>(want->rgba.get(), want->rgba.get() + want->size()));
}

TEST_F(Watcher, WhatIsNotAPictureIsNone) {
    const uint64_t png = platform::clipboard_format_id("image/png"), bmp = platform::clipboard_format_id("image/bmp");
    ASSERT_NE(png, 0u);
    ASSERT_NE(bmp, 0u);
    auto px = [](int32_t, uint32_t) { return std::array<uint8_t, 4>{1, 2, 3, 0}; };
    const std::string dib = make_dib(2, 2, 24, px);
    std::string crafted = dib;
    put32(crafted, 4, 0x7FFFFFFF);  // a width no buffer holds
    struct Case {
        const char* name;
        std::vector<platform::ClipboardEntry> entries;
        bool image;
    };
    const Case cases[] = {
        {"png without its signature, no bitmap", {{png, "GIF89a...."}}, false},
        {"png without its signature falls back to the bitmap", {{png, "GIF89a...."}, {bmp, bmp_file(dib)}}, true},
        {"a bitmap with a crafted header", {{bmp, bmp_file(crafted)}}, false},
        {"a bitmap file header alone", {{bmp, "BM"}}, false},
        {"text only", {{clipboard->text_format(), "hello"}}, false},
    };
    for (const auto& c : cases) {
        FixedClipboard fixed;
        fixed.entries = c.entries;
        auto got = clipboard_read_image(fixed);
        ASSERT_EQ(got.has_value(), c.image) << c.name;
        if (got) {
            EXPECT_TRUE(as_string(*got).starts_with("\x89PNG")) << c.name;
        }
    }
}

TEST_F(Watcher, PicturesWithNowhereToGoAreDropped) {
    struct Case {
        const char* name;
        bool recording;
        bool core;
        bool save_fails;
    };
    const Case cases[] = {
        {"no recording", false, true, false},
        {"the notes core is gone", true, false, false},
        {"the note can't be saved", true, true, true},
    };
    uint8_t seed = 10;
    for (const auto& c : cases) {
        if (!c.recording) end_recording();
        if (c.save_fails) {
            auto g = f.core->db_lock.lock();
            ASSERT_TRUE((***g).exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON notes BEGIN SELECT "
                                    "RAISE(ABORT, 'disk said no'); END").ok());
        }
        auto w = make(c.core ? std::weak_ptr<NotesCore>(f.core) : std::weak_ptr<NotesCore>());
        w->begin();
        offer(png_of(++seed), "image/png");
        ASSERT_TRUE(w->poll()) << c.name;
        EXPECT_EQ(files_in(images()), std::vector<std::string>{}) << c.name;
        EXPECT_TRUE(f.stored(id).images.empty()) << c.name;
        EXPECT_FALSE(toast_now().has_value()) << c.name;
        EXPECT_FALSE(session->last_image.has_value()) << c.name;
        if (!c.recording) start_recording_at(clock.now());
    }
}

TEST_F(Watcher, AnOwnerThatNeverAnswersCostsOnlyThatChange) {
    auto w = make(f.core);
    w->begin();
    xtest::Client silent;
    ASSERT_TRUE(silent.ok());
    silent.own_clipboard_silently();
    ASSERT_TRUE(w->poll());
    EXPECT_TRUE(f.stored(id).images.empty());
    offer(png_of(30), "image/png");
    ASSERT_TRUE(w->poll());
    EXPECT_EQ(f.stored(id).images.size(), 1u);
}

TEST_F(Watcher, APictureOverTheSizeLimitIsNone) {
    clipboard->close();
    clipboard = platform::make_x11_clipboard(64);
    auto w = make(f.core);
    w->begin();
    const std::string big = png_of(40) + std::string(200, 'x');
    offer(big, "image/png");
    ASSERT_TRUE(w->poll());
    EXPECT_TRUE(f.stored(id).images.empty());
}

// The program's thread: started for a recording, it adds what is copied and ends soon after
// its stop flag is set.
TEST_F(Watcher, TheRecordingsThreadAddsAndStopsOnItsFlag) {
    std::atomic<bool> ended{false};
    std::jthread thread;
    f.engine->services.spawn_stoppable = [&](const std::string& name, std::function<void(std::stop_token)> body) {
        EXPECT_EQ(name, "notes-clipboard");
        thread = std::jthread([&ended, body = std::move(body)](std::stop_token st) {
            body(st);
            ended = true;
        });
    };
    start_clipboard_watcher(f.e(), stop);
    // Its first look at the clipboard happens on its thread; an image copied from now on is new
    // once it has looked, so keep offering new pictures until one lands.
    uint8_t seed = 50;
    ASSERT_TRUE(testkit::wait_for(
        [&] {
            if (!f.stored(id).images.empty()) return true;
            offer(png_of(++seed), "image/png");
            return false;
        },
        20s));
    EXPECT_EQ(f.stored(id).images[0].source, "clipboard");
    const auto t0 = std::chrono::steady_clock::now();
    stop->store(true);
    ASSERT_TRUE(testkit::wait_for([&] { return ended.load(); }, 5s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(took.count(), 1000) << "the watcher took " << took.count() << " ms to stop";
    std::printf("watcher stopped %lld ms after its flag\n", static_cast<long long>(took.count()));
}
