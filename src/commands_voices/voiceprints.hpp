#pragma once
// Voiceprints files: known people brought in from elsewhere. The file is JSON text
// {"voiceprints": {"<name>": [192 numbers], ...}}; other top-level keys are ignored.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "voices/db.hpp"

namespace mondrel::commands_voices {

inline constexpr const char* kCouldntRead = "Couldn't read the file";
inline constexpr const char* kNotVoiceprints = "Not a voiceprints file";
inline constexpr const char* kNoUsable = "No voiceprints this app can use were found in that file";
// A larger file is not read (it answers kCouldntRead).
inline constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;
// The length of a usable voiceprint.
inline constexpr size_t kPrintLength = 192;

struct VoiceprintEntry {
    std::string name;  // the member's key without surrounding white space
    voices::Print print;
    bool operator==(const VoiceprintEntry&) const = default;
};

// The usable entries of the file, never empty, in byte order of their keys (a repeated key's
// last member counts): members whose array holds exactly kPrintLength numbers (other elements
// passed over) under a key that is not blank. Else one of the three sentences above.
Result<std::vector<VoiceprintEntry>> read_voiceprints_file(const std::filesystem::path& path);
// The same for text already read.
Result<std::vector<VoiceprintEntry>> read_voiceprints_text(std::string_view text);

}  // namespace mondrel::commands_voices
