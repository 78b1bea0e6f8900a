#pragma once
// The merger's echo tests, apart for their tests.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notes/live/live.hpp"

namespace mondrel::notes::live {

// Echo spans sorted by start, with the longest span's length, so that a test looks only at the
// spans that can reach its interval.
class EchoIndex {
public:
    explicit EchoIndex(std::vector<capture::EchoSpan> spans);
    bool empty() const { return spans_.empty(); }
    const std::vector<capture::EchoSpan>& spans() const { return spans_; }
    // At least half of [start, max(end, start + 1)) lies in the spans (overlaps summed).
    bool is_echo(uint64_t start_ms, uint64_t end_ms) const;

    // The same test for intervals asked in order of their start: one pass over the spans.
    class Sweep {
    public:
        explicit Sweep(const EchoIndex& index) : index_(index) {}
        bool is_echo(uint64_t start_ms, uint64_t end_ms);

    private:
        const EchoIndex& index_;
        size_t from_ = 0;
    };

private:
    // The overlap of [start, end) with the spans from `from` on.
    uint64_t covered(size_t from, uint64_t start_ms, uint64_t end_ms) const;

    std::vector<capture::EchoSpan> spans_;
    uint64_t longest_ = 0;
};

// The texts of the other people's lines that overlap [start, end] widened by 1.5 s on each side,
// in line order, joined by one space. `longest`: no line is longer (LiveFields::longest_ms).
std::string nearby_other_text(std::span<const LiveLine> lines, uint64_t start_ms, uint64_t end_ms,
                              uint64_t longest = UINT64_MAX);

// Whether a microphone text is the other side's words: 70 % of its distinct words (runs of
// letters and numbers, lower-cased) occur in the other text; with fewer than three words, all of
// them and only when `short_line` is set.
bool word_echo(std::string_view mic_text, std::string_view other_text, bool short_line);

// The ids of the microphone lines that one group of the other side echoes. `echo` may be left
// out when every microphone line was found free of audio echo against the same spans already.
std::vector<uint64_t> echoed_mic_lines(std::span<const LiveLine> lines, const EchoIndex* echo, uint64_t start_ms,
                                       uint64_t end_ms, std::string_view group_text, bool short_line,
                                       uint64_t longest = UINT64_MAX);

// The lines (by index, in order) that can overlap [from, to): those starting in
// [from − longest, to), lines being ordered by start.
std::pair<size_t, size_t> lines_reaching(std::span<const LiveLine> lines, uint64_t from, uint64_t to, uint64_t longest);

}  // namespace mondrel::notes::live
