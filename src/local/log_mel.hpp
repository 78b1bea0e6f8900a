#pragma once
// The log-Mel front end of the Whisper models run through the graphics runtime: the Slaney-style
// mel filter bank at 16 kHz for a 400-point transform, and the log-Mel spectrogram of one
// 30-second window (3000 frames of 10 ms), computed only for the frames that hold audio.
#include <cstddef>
#include <span>
#include <vector>

namespace mondrel::local::whisper {

inline constexpr size_t kSampleRate = 16000;
inline constexpr size_t kWindowSamples = 480000;  // 30 s
inline constexpr size_t kFrames = 3000;
inline constexpr size_t kHop = 160;
inline constexpr size_t kFftSize = 400;
inline constexpr size_t kBins = kFftSize / 2 + 1;  // 201
// Spectra of this many frames or more are spread over several threads.
inline constexpr size_t kThreadedFrames = 256;
inline constexpr unsigned kMaxSpectrumThreads = 4;

// `bins` filters of kBins weights each, row by row (computed in double precision).
std::vector<float> mel_filters(unsigned bins);

// The frames that hold audio for n samples: all 3000 above 479,200 samples, else n / 160 + 5.
size_t frames_with_audio(size_t n);

// How many threads compute the spectra of `frames` frames on a computer with `processors`
// logical processors: min(processors, 4) from 256 frames on, else 1.
unsigned spectrum_threads(unsigned processors, size_t frames);

// The features of the first 30 s of `samples`: bins × 3000 values, row by mel bin. `filters` is
// the bank of mel_filters(bins). Only frames_with_audio(n) spectra are computed; the others
// hold the value of silence.
std::vector<float> log_mel(std::span<const float> samples, std::span<const float> filters, unsigned bins,
                           unsigned processors);

}  // namespace mondrel::local::whisper
