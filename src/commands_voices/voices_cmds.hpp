#pragma once
// The known-voices page's commands: the feature's switch and the speaker model, the people with
// their stale mark and the pairs too alike to tell apart, a person's history, renaming, merging
// and forgetting people, wiping every voiceprint, and importing people from a voiceprints file.
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "voices/db.hpp"

namespace mondrel::platform {
class FileDialogs;
}

namespace mondrel::commands_voices {

inline constexpr const char* kTarget = "mondrel_lib::commands_voices";
// Two voiceprints at or above this similarity (in 32-bit floats) are too alike.
inline constexpr float kAlikeScore = 0.55f;

// Two people whose voiceprints are too alike: a sorts before b by name (ASCII case ignored).
struct AlikePair {
    std::string a;
    std::string b;
    float score = 0;
    bool operator==(const AlikePair&) const = default;
};

// Every pair of `people` (in their order) at kAlikeScore or above, highest score first, pairs of
// one score in the order they were found. Prints of different lengths are not compared, and an
// empty or all-zero print pairs with nobody.
std::vector<AlikePair> alike_pairs(const std::vector<voices::Person>& people);

// The commands; `voices_import_pick` asks its file through `dialogs` (none: every ask cancels).
void register_voices_commands(commands::Dispatcher& d, std::shared_ptr<platform::FileDialogs> dialogs);

}  // namespace mondrel::commands_voices
