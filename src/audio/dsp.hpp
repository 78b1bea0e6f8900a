#pragma once
// Small signal routines that bring any mono audio to the 16 kHz float samples the speech
// recognisers take: the anti-alias filter, a whole-buffer resampler and a 16-bit WAV reader.
// All of them are pure functions on memory: no state, no locks, no logging.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mondrel::audio::dsp {

// The rate every recogniser, level track and stored recording works at.
inline constexpr std::uint32_t kTargetRate = 16000;

// WAV headers below this rate are refused: the resampler's output would grow without bound.
inline constexpr std::uint32_t kLowestWavRate = 1000;

// Windowed-sinc (Hamming) low-pass FIR for a source rate: an odd number of taps between 15
// and 127, symmetric, summing to 1, with its cutoff at 7,200 Hz (or 0.45 of the source rate
// when that is 16 kHz or below). Computed in double precision, stored as floats.
std::vector<float> design_lowpass(std::uint32_t rate);

// Resamples a whole buffer of mono samples at `rate` Hz to 16 kHz: the low-pass filter is
// evaluated at the two input samples around each output position and the two values are
// interpolated linearly. A 16 kHz input comes back as a copy; an empty input, or a rate of
// 0, gives an empty buffer.
std::vector<float> resample_16k(std::span<const float> samples, std::uint32_t rate);

// Mono samples read from a WAV file, with the sample rate its header states.
struct WavAudio {
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

// Reads a RIFF/WAVE buffer of 16-bit PCM into mono samples (the channels averaged, scaled by
// 2^-15). Answers nothing for bytes that are not usable WAV: too short, no RIFF/WAVE mark, no
// "data" chunk after a usable "fmt " chunk, a sample width other than 16 bits, no channels, or
// a rate below 1,000 Hz. A "data" chunk declared longer than the buffer is read as far as the
// bytes go. Callers word their own failure.
std::optional<WavAudio> parse_wav(std::span<const std::uint8_t> bytes);

}  // namespace mondrel::audio::dsp
