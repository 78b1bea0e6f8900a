#include "notes/tracks/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "audio/opus.hpp"
#include "core/fs.hpp"

namespace mondrel::notes {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kAudioRemoved = "The audio was removed, so the transcript can't be redone";
constexpr size_t kFrame = 320;           // 20 ms at 16 kHz
constexpr double kActiveRms = 0.006;

// A regular file at the path itself; a link to one does not count.
bool is_plain_file(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::symlink_status(p, ec).type() == stdfs::file_type::regular;
}

// A time in ms as a 16 kHz sample index, saturating (provider times may be saturated already).
uint64_t sample_at(uint64_t ms) {
    return ms > UINT64_MAX / 16 ? UINT64_MAX : ms * 16;
}

}  // namespace

stdfs::path spool_folder(const stdfs::path& spool_root, int64_t note_id) {
    return spool_root / std::to_string(note_id);
}

Result<TrackSources> retranscribe_sources(const stdfs::path& spool_root, const Note& note) {
    const stdfs::path folder = spool_folder(spool_root, note.id);
    const bool want_mic = note.channels != "system";
    const bool want_them = note.channels != "mic";
    TrackSources wanted;
    if (want_mic) wanted.mic = folder / "mic.pcm";
    if (want_them) wanted.them = folder / "them.pcm";

    if ((!wanted.mic || is_plain_file(*wanted.mic)) && (!wanted.them || is_plain_file(*wanted.them))) return wanted;
    if (!note.audio_path || !is_plain_file(*note.audio_path)) return Error(kAudioRemoved);

    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) return Error(fs::os_error_text(ec.value()));
    std::vector<stdfs::path> outs;
    if (wanted.mic) outs.push_back(*wanted.mic);
    if (wanted.them) outs.push_back(*wanted.them);
    // The decoder writes through whatever stands at the path: a link there is taken away, so
    // the file it points at is never overwritten.
    for (const auto& out : outs)
        if (stdfs::symlink_status(out, ec).type() == stdfs::file_type::symlink) stdfs::remove(out, ec);
    auto decoded = audio::opus::split_channels(*note.audio_path, outs);
    if (!decoded) return std::move(decoded).error();
    return wanted;
}

std::vector<float> read_spool_samples(const stdfs::path& path) {
    std::vector<float> out;
    auto bytes = fs::read_file(path);
    if (!bytes) return out;
    const std::string& b = *bytes;
    out.resize(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        auto lo = static_cast<uint16_t>(static_cast<unsigned char>(b[2 * i]));
        auto hi = static_cast<uint16_t>(static_cast<unsigned char>(b[2 * i + 1]));
        auto v = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
    return out;
}

size_t active_frames(const stdfs::path& spool) {
    // Read through a buffer of whole frames: a meeting's spool file is 115 MB an hour, and its
    // samples as floats would be twice that again just to be counted.
    const int fd = ::open(spool.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    constexpr size_t kFrameBytes = kFrame * 2;
    std::vector<unsigned char> buf(kFrameBytes * 100);
    size_t active = 0;
    size_t filled = 0;
    const auto count = [&](const unsigned char* at, size_t samples) {
        double sum = 0.0;
        for (size_t i = 0; i < samples; ++i) {
            const auto v = static_cast<int16_t>(static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8)));
            const float x = static_cast<float>(v) * (1.0f / 32768.0f);
            sum += static_cast<double>(x) * x;
        }
        if (std::sqrt(sum / static_cast<double>(samples)) > kActiveRms) ++active;
    };
    for (;;) {
        const ssize_t got = ::read(fd, buf.data() + filled, buf.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a read error ends the count as the end of the file would
        filled += static_cast<size_t>(got);
        const size_t whole = filled / kFrameBytes;
        for (size_t f = 0; f < whole; ++f) count(buf.data() + f * kFrameBytes, kFrame);
        std::memmove(buf.data(), buf.data() + whole * kFrameBytes, filled - whole * kFrameBytes);
        filled -= whole * kFrameBytes;
    }
    ::close(fd);
    if (filled / 2 > 0) count(buf.data(), filled / 2);  // the last, shorter frame; an odd byte is dropped
    return active;
}

Result<std::optional<std::string>> encode_spool(const stdfs::path& spool_folder,
                                                const std::optional<stdfs::path>& source,
                                                const std::string& file_name) {
    if (!source) return std::optional<std::string>();
    if (active_frames(*source) <= kMostQuietFrames) return std::optional<std::string>(std::string());

    const stdfs::path copy = spool_folder / file_name;
    auto written = audio::opus::write_spools({*source}, copy);
    if (!written) return std::move(written).error();
    auto bytes = fs::read_file(copy);
    if (!bytes) return Error(std::move(bytes).error().message);
    std::error_code ec;
    stdfs::remove(copy, ec);  // a copy left behind goes with the spool folder
    return std::optional<std::string>(std::move(bytes).value());
}

std::optional<std::vector<float>> load_note_audio(const stdfs::path& spool_root, const Note& note) {
    auto sources = retranscribe_sources(spool_root, note);
    if (!sources || !sources->them) return std::nullopt;
    std::vector<float> samples = read_spool_samples(*sources->them);
    if (samples.empty()) return std::nullopt;
    return samples;
}

std::vector<voices::Span> speaker_spans(const std::vector<Segment>& lines, std::string_view key) {
    std::vector<voices::Span> own;
    std::vector<voices::Span> cuts;
    for (const Segment& line : lines) {
        const voices::Span span{sample_at(line.start_ms), sample_at(line.end_ms)};
        if (line.speaker == key) {
            own.push_back(span);
        } else if (line.speaker != "me") {
            cuts.push_back(span);
        }
    }
    return voices::subtract_spans(own, cuts);
}

}  // namespace mondrel::notes
