// The audio of a meeting note for its transcription: the spool files of its channels (made again
// from the note's Ogg file when they are gone), the upload copies, the other side's samples and
// one speaker's clean stretches.
#include "notes/tracks/sources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio/ogg.hpp"
#include "audio/opus.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
namespace stdfs = std::filesystem;


namespace {

void write_spool(const stdfs::path& p, const std::vector<int16_t>& samples) {
    std::string bytes;
    for (int16_t s : samples) {
        auto u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    ASSERT_TRUE(fs::write_file(p, bytes));
}

// `loud` frames of 20 ms holding a 440 Hz tone (RMS about 0.07), each followed by a silent one.
std::vector<int16_t> voiced(size_t loud) {
    std::vector<int16_t> out;
    for (size_t f = 0; f < loud; ++f) {
        for (int i = 0; i < 320; ++i)
            out.push_back(static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440 * static_cast<double>(out.size()) / 16000)));
        out.insert(out.end(), 320, 0);
    }
    return out;
}

uint64_t size_of(const stdfs::path& p) {
    std::error_code ec;
    auto n = stdfs::file_size(p, ec);
    return ec ? 0 : n;
}

struct NoteAudio {
    testkit::TempDir dir;
    stdfs::path root = dir / "notes-spool";
    Note note;
    stdfs::path folder() const { return root / "42"; }

    NoteAudio(std::string channels) {
        note.id = 42;
        note.channels = std::move(channels);
        stdfs::create_directories(folder());
    }
    // The note's saved audio, made from spool files the way a finished recording is.
    void save_ogg(const std::vector<std::vector<int16_t>>& channels) {
        std::vector<stdfs::path> spools;
        for (size_t c = 0; c < channels.size(); ++c) {
            spools.push_back(dir / ("ch" + std::to_string(c) + ".pcm"));
            write_spool(spools.back(), channels[c]);
        }
        note.audio_path = (dir / "qvr-note-20260105-101500.ogg").string();
        ASSERT_TRUE(audio::opus::write_spools(spools, *note.audio_path));
    }
};

}  // namespace

TEST(TrackSources, SpoolFilesFirstThenTheSavedAudio) {
    // Both spool files there: answered as they are, the saved audio never read.
    {
        NoteAudio a("both");
        write_spool(a.folder() / "mic.pcm", {1, 2});
        write_spool(a.folder() / "them.pcm", {3});
        a.note.audio_path = (a.dir / "missing.ogg").string();
        auto s = retranscribe_sources(a.root, a.note);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(*s, (TrackSources{a.folder() / "mic.pcm", a.folder() / "them.pcm"}));
    }
    // A microphone-only note needs no them.pcm; a system-only note no mic.pcm.
    for (const auto& [channels, file] : {std::pair{"mic", "mic.pcm"}, std::pair{"system", "them.pcm"}}) {
        NoteAudio a(channels);
        write_spool(a.folder() / file, {1});
        auto s = retranscribe_sources(a.root, a.note);
        ASSERT_TRUE(s) << channels << ": " << s.error().message;
        EXPECT_EQ(s->mic, std::string(channels) == "mic" ? std::optional(a.folder() / file) : std::nullopt);
        EXPECT_EQ(s->them, std::string(channels) == "system" ? std::optional(a.folder() / file) : std::nullopt);
    }
}

TEST(TrackSources, AMissingSpoolFileIsDecodedAgainFromTheSavedAudio) {
    NoteAudio a("both");
    a.save_ogg({voiced(60), voiced(30)});
    // What the saved audio decodes to, channel by channel.
    const stdfs::path ref_mic = a.dir / "ref-mic.pcm", ref_them = a.dir / "ref-them.pcm";
    ASSERT_TRUE(audio::opus::split_channels(*a.note.audio_path, {ref_mic, ref_them}));

    write_spool(a.folder() / "mic.pcm", {7, 7, 7});  // stale: rewritten with the rest
    auto s = retranscribe_sources(a.root, a.note);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(*s, (TrackSources{a.folder() / "mic.pcm", a.folder() / "them.pcm"}));
    EXPECT_EQ(size_of(a.folder() / "mic.pcm"), size_of(ref_mic));
    EXPECT_EQ(size_of(a.folder() / "them.pcm"), size_of(ref_them));
    EXPECT_EQ(*fs::read_file(a.folder() / "them.pcm"), *fs::read_file(ref_them));

    // A link named them.pcm: replaced by the decoded file, the file it pointed at left alone.
    write_spool(a.dir / "elsewhere.pcm", {5});
    stdfs::remove(a.folder() / "them.pcm");
    stdfs::create_symlink(a.dir / "elsewhere.pcm", a.folder() / "them.pcm");
    s = retranscribe_sources(a.root, a.note);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(stdfs::symlink_status(a.folder() / "them.pcm").type(), stdfs::file_type::regular);
    EXPECT_EQ(size_of(a.folder() / "them.pcm"), size_of(ref_them));
    EXPECT_EQ(size_of(a.dir / "elsewhere.pcm"), 2u);

    // The spool folder itself gone (a ready note): made again.
    stdfs::remove_all(a.root);
    s = retranscribe_sources(a.root, a.note);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(size_of(a.folder() / "mic.pcm"), size_of(ref_mic));
}

TEST(TrackSources, FailuresAndWhatDoesNotCountAsAFile) {
    const std::string removed = "The audio was removed, so the transcript can't be redone";
    {
        NoteAudio a("both");
        auto s = retranscribe_sources(a.root, a.note);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, removed);
    }
    {
        // A link named mic.pcm, a folder named them.pcm, a link as the saved audio: none counts.
        NoteAudio a("both");
        write_spool(a.dir / "real.pcm", {1});
        stdfs::create_symlink(a.dir / "real.pcm", a.folder() / "mic.pcm");
        stdfs::create_directory(a.folder() / "them.pcm");
        stdfs::create_symlink(a.dir / "real.pcm", a.dir / "link.ogg");
        a.note.audio_path = (a.dir / "link.ogg").string();
        auto s = retranscribe_sources(a.root, a.note);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, removed);
    }
    {
        // A saved file that is Ogg but not Opus: the decoder's text, unchanged.
        NoteAudio a("mic");
        audio::ogg::PageWriter w(7);
        const std::string head = "NotOpusHead and more bytes";
        w.add_packet({reinterpret_cast<const uint8_t*>(head.data()), head.size()}, 0, true, true);
        auto page = w.close_page();
        a.note.audio_path = (a.dir / "odd.ogg").string();
        ASSERT_TRUE(fs::write_file(*a.note.audio_path, std::string(page.begin(), page.end())));
        auto s = retranscribe_sources(a.root, a.note);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "Not an Opus file");
    }
    {
        // The spool folder can't be made: the system's text.
        NoteAudio a("mic");
        a.save_ogg({voiced(5)});
        stdfs::remove_all(a.root);
        ASSERT_TRUE(fs::write_file(a.root, "a file"));
        auto s = retranscribe_sources(a.root, a.note);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "Not a directory (os error 20)");
    }
}

TEST(UploadCopy, TwentyFiveActiveFramesAreEncodedTwentyFourAreNot) {
    testkit::TempDir dir;
    write_spool(dir / "mic.pcm", voiced(25));
    auto copy = encode_spool(dir.path(), dir / "mic.pcm", "mic-up.ogg");
    ASSERT_TRUE(copy) << copy.error().message;
    ASSERT_TRUE(copy->has_value());
    ASSERT_GT((*copy)->size(), 4u);
    EXPECT_EQ((*copy)->substr(0, 4), "OggS");
    EXPECT_FALSE(stdfs::exists(dir / "mic-up.ogg"));  // read back and deleted
    ASSERT_TRUE(fs::write_file(dir / "check.ogg", **copy));
    auto info = proc::run({"opusinfo", (dir / "check.ogg").string()});
    ASSERT_TRUE(info) << "opusinfo (opus-tools) is needed: " << info.error().message;
    EXPECT_EQ(info->exit_code, 0) << info->out << info->err;
    auto decoded = audio::opus::decode_mono(dir / "check.ogg");
    ASSERT_TRUE(decoded) << decoded.error().message;
    // The same second of audio, give or take the encoder's last frame.
    EXPECT_NEAR(static_cast<double>(decoded->size()), static_cast<double>(voiced(25).size()), 320.0);

    write_spool(dir / "them.pcm", voiced(24));
    copy = encode_spool(dir.path(), dir / "them.pcm", "them-up.ogg");
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_EQ(*copy, std::optional<std::string>(""));
    EXPECT_FALSE(stdfs::exists(dir / "them-up.ogg"));
}

TEST(UploadCopy, AbsentSilentOrUnreadableSources) {
    testkit::TempDir dir;
    auto none = encode_spool(dir.path(), std::nullopt, "mic-up.ogg");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // Unreadable: silence, not an error.
    auto gone = encode_spool(dir.path(), dir / "gone.pcm", "mic-up.ogg");
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, std::optional<std::string>(""));

    // Activity is an RMS above 0.006: 197/32768 is, 196/32768 is not; a short last frame counts.
    struct Case {
        const char* label;
        std::vector<int16_t> samples;
        bool encoded;
    };
    std::vector<int16_t> tail(320 * 24 + 10, 197);
    // Far into the file (the count reads it in blocks of whole frames).
    const auto late = [](size_t loud) {
        std::vector<int16_t> v(320 * 1075, 0);  // the tone crosses the 1100th frame
        auto tone = voiced(loud);
        v.insert(v.end(), tone.begin(), tone.end());
        return v;
    };
    const Case cases[] = {
        {"30 frames at 196", std::vector<int16_t>(320 * 30, 196), false},
        {"24 frames at 197", std::vector<int16_t>(320 * 24, 197), false},
        {"24 frames and 10 samples at 197", tail, true},
        {"25 voiced frames late in the file", late(25), true},
        {"24 voiced frames late in the file", late(24), false},
    };
    for (const auto& c : cases) {
        write_spool(dir / "x.pcm", c.samples);
        auto copy = encode_spool(dir.path(), dir / "x.pcm", "x-up.ogg");
        ASSERT_TRUE(copy) << c.label << ": " << copy.error().message;
        ASSERT_TRUE(copy->has_value()) << c.label;
        EXPECT_EQ(!(*copy)->empty(), c.encoded) << c.label;
    }

    // The copy can't be written: the encoder's text.
    write_spool(dir / "x.pcm", voiced(30));
    auto failed = encode_spool(dir / "no-such-folder", dir / "x.pcm", "x-up.ogg");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Couldn't write the audio: No such file or directory (os error 2)");
}

TEST(NoteAudioSamples, TheOtherSideScaledOrNothing) {
    {
        NoteAudio a("both");
        write_spool(a.folder() / "mic.pcm", {1});
        write_spool(a.folder() / "them.pcm", {16384, -32768, 1, 32767});
        auto s = load_note_audio(a.root, a.note);
        ASSERT_TRUE(s);
        EXPECT_EQ(*s, (std::vector<float>{0.5f, -1.0f, 1.0f / 32768, 32767.0f / 32768}));
    }
    {
        NoteAudio a("system");
        ASSERT_TRUE(fs::write_file(a.folder() / "them.pcm", std::string("\x00\x40\x07", 3)));  // odd byte ignored
        auto s = load_note_audio(a.root, a.note);
        ASSERT_TRUE(s);
        EXPECT_EQ(*s, std::vector<float>{0.5f});
    }
    {
        NoteAudio a("mic");  // no other side recorded
        write_spool(a.folder() / "mic.pcm", {1});
        EXPECT_FALSE(load_note_audio(a.root, a.note));
    }
    {
        NoteAudio a("both");  // an empty spool file
        write_spool(a.folder() / "mic.pcm", {1});
        write_spool(a.folder() / "them.pcm", {});
        EXPECT_FALSE(load_note_audio(a.root, a.note));
    }
    {
        NoteAudio a("both");  // nothing left at all
        EXPECT_FALSE(load_note_audio(a.root, a.note));
    }
}

TEST(SpeakerSpans, OwnLinesMinusOtherSpeakers) {
    const auto line = [](const char* speaker, uint64_t start, uint64_t end) {
        return Segment{start, end, speaker, "words", std::nullopt};
    };
    struct Case {
        const char* label;
        std::vector<Segment> lines;
        std::vector<voices::Span> want;
    };
    const Case cases[] = {
        {"alone", {line("s2", 1000, 2000), line("s2", 3000, 3500)}, {{16000, 32000}, {48000, 56000}}},
        {"cut by another voice",
         {line("s2", 1000, 5000), line("s3", 2000, 2500), line("s3", 4500, 6000)},
         {{16000, 32000}, {40000, 72000}}},
        {"the user's own lines never cut", {line("s2", 1000, 2000), line("me", 0, 9000)}, {{16000, 32000}}},
        {"fully overlapped: nothing", {line("s2", 1000, 2000), line("s4", 500, 2500)}, {}},
        {"a reversed or empty line of another cuts nothing",
         {line("s2", 1000, 2000), line("s3", 1800, 1200), line("s3", 1500, 1500)},
         {{16000, 32000}}},
        {"no line of the speaker", {line("s3", 0, 100)}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(speaker_spans(c.lines, "s2"), c.want) << c.label;
}

TEST(SubtractSpans, PiecesThatOverlapNothing) {
    struct Case {
        const char* label;
        std::vector<voices::Span> spans;
        std::vector<voices::Span> cuts;
        std::vector<voices::Span> want;
    };
    const Case cases[] = {
        {"a hole", {{0, 1000}}, {{100, 200}}, {{0, 100}, {200, 1000}}},
        {"all of it", {{0, 1000}}, {{0, 1000}}, {}},
        {"no cuts: empty spans go", {{5, 5}, {0, 10}, {9, 3}}, {}, {{0, 10}}},
        {"edges touch: nothing cut", {{100, 200}}, {{0, 100}, {200, 300}}, {{100, 200}}},
        {"several cuts, several spans",
         {{0, 100}, {200, 400}},
         {{50, 250}, {300, 310}, {390, 1000}},
         {{0, 50}, {250, 300}, {310, 390}}},
    };
    for (const auto& c : cases) EXPECT_EQ(voices::subtract_spans(c.spans, c.cuts), c.want) << c.label;
}
