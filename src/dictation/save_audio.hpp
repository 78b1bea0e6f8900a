#pragma once
// Saved dictation recordings: the speech of a take written as a small Ogg Opus file on a thread
// of its own (mondrel-save-audio), so that the dictation never waits for encoding or the disk.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "settings/settings.hpp"

namespace mondrel::dictation {

// "qvr-YYYYMMDD-HHMMSS-mmm.ogg" in local time (UTC when the local offset is unknown).
std::string recording_file_name(Clock::SystemPoint at);

// Starts saving the samples (16 kHz mono) and returns the path the file will have, before it
// exists. Nothing happens (nullopt) when there are no samples, saving is off, or the thread
// can't be started.
std::optional<std::string> save_audio(const settings::Settings& s, std::span<const float> samples,
                                      Clock& clock = real_clock());

// The body of mondrel-save-audio: encodes, creates the folder, writes "<name>.part" and renames
// it to the name. Logs "recording saved: {} KB in {} ms" or warns "recording not saved: {e}";
// returns the same outcome for tests.
Status encode_ogg(const std::filesystem::path& folder, const std::string& name, std::vector<float> samples,
                  Clock& clock = real_clock());

}  // namespace mondrel::dictation
