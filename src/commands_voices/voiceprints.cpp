#include "commands_voices/voiceprints.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace mondrel::commands_voices {

Result<std::vector<VoiceprintEntry>> read_voiceprints_text(std::string_view text) {
    if (!text::is_utf8(text)) return err(kCouldntRead);
    // A key written twice: its last member counts. The object keeps its keys in byte order.
    auto doc = json::parse(text, json::Duplicates::LastWins);
    if (!doc || !doc->is_object()) return err(kNotVoiceprints);
    auto found = doc->find("voiceprints");
    if (found == doc->end() || !found->is_object()) return err(kNotVoiceprints);
    std::vector<VoiceprintEntry> out;
    for (const auto& [key, value] : found->items()) {
        if (!value.is_array()) continue;
        voices::Print print;
        for (const auto& v : value) {
            if (print.size() > kPrintLength) break;
            if (v.is_number()) print.push_back(static_cast<float>(v.get<double>()));
        }
        if (print.size() != kPrintLength) continue;
        std::string name = text::trim(key);
        if (name.empty()) continue;
        out.push_back({std::move(name), std::move(print)});
    }
    if (out.empty()) return err(kNoUsable);
    return out;
}

Result<std::vector<VoiceprintEntry>> read_voiceprints_file(const std::filesystem::path& path) {
    auto bytes = fs::read_file_at_most(path, kMaxFileBytes);
    if (!bytes) return err(kCouldntRead);
    return read_voiceprints_text(*bytes);
}

}  // namespace mondrel::commands_voices
