#include "audio/mf.hpp"
#include "core/try.hpp"

namespace mondrel::audio::mf {

namespace {

constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // times in 100 ns units
constexpr std::int64_t kOutputRate = 48000;

}  // namespace

std::string step_error(std::string_view step, const platform::MediaFailure& failure) {
    return std::string(step) + ": " + failure.text();
}

void upsample_3x(std::span<const std::int16_t> block, int channels, std::vector<std::int16_t>& previous,
                 std::vector<std::int16_t>& out) {
    const auto ch = static_cast<std::size_t>(channels);
    if (previous.size() != ch) {
        previous.assign(ch, 0);
        if (block.size() >= ch) previous.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(ch));
    }
    for (std::size_t f = 0; f + ch <= block.size(); f += ch) {
        for (int step = 1; step <= 3; ++step) {
            for (std::size_t c = 0; c < ch; ++c) {
                const std::int32_t p = previous[c];
                const std::int32_t d = static_cast<std::int32_t>(block[f + c]) - p;
                out.push_back(static_cast<std::int16_t>(p + step * d / 3));
            }
        }
        for (std::size_t c = 0; c < ch; ++c) previous[c] = block[f + c];
    }
}

Status export_audio(ExportJob& job) {
    const int channels = job.source.channels();
    for (;;) {
        TRY(auto block, job.source.next());
        if (!block) return {};
        const std::span<const std::int16_t> kept = *block;
        if (kept.empty()) continue;

        if (!job.writer) {
            auto sink = job.writers.create(job.out, job.container, channels);
            if (!sink) return err(step_error(sink.error().step, sink.error().failure));
            job.writer = Writer{std::move(*sink), 0, channels};
        }

        job.output.clear();
        upsample_3x(kept, channels, job.previous, job.output);
        Writer& w = *job.writer;
        const auto frames = static_cast<std::int64_t>(job.output.size() / static_cast<std::size_t>(channels));
        const auto time = static_cast<std::int64_t>(w.frames_written) * kUnitsPerSecond / kOutputRate;
        const std::int64_t duration = frames * kUnitsPerSecond / kOutputRate;
        if (auto st = w.sink->write(job.output, time, duration); !st) return err(st.error().text());
        w.frames_written += static_cast<std::uint64_t>(frames);
    }
}

Status export_file(const std::filesystem::path& in, const std::filesystem::path& out, AudioContainer container,
                   platform::AudioWriters& writers) {
    TRY(auto source, opus::Decoding::open(in));
    ExportJob job{source, writers, out, container, {}, {}, {}};
    job.output.reserve(kOutputCapacity);
    if (auto st = export_audio(job); !st) return st;  // a writer already made is dropped unfinished
    if (!job.writer) return err("The audio is empty");
    if (auto st = job.writer->sink->finish(); !st) return err("Couldn't finish the file: " + st.error().text());
    return {};
}

}  // namespace mondrel::audio::mf
