#pragma once
// One track of a meeting as a speech service heard it, and what both tracks of a note share
// when they are sent.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mondrel::notes {

// One timed piece of a track as the provider returned it. Times are ms from the track's start.
struct TrackSegment {
    std::string text;                // trimmed, never empty
    std::optional<uint32_t> speaker;  // the provider's speaker number (from 0); none when not separated
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    bool operator==(const TrackSegment&) const = default;
};

// A custom OpenAI-compatible endpoint: its base URL and the extra header it wants, if any.
struct CustomEndpoint {
    std::string base_url;
    std::optional<std::pair<std::string, std::string>> header;  // (name, secret value)
};

// Prepared once per note and read by both tracks.
struct TrackOptions {
    std::string model;                    // never empty: the caller fills in the default
    std::string key;                      // may be empty for a custom endpoint
    std::vector<std::string> terms;       // the dictionary's vocabulary, as stored
    std::optional<std::string> language;  // absent: the service detects it
    std::optional<CustomEndpoint> custom;
    std::chrono::milliseconds timeout{600'000};  // the whole request: sending, the work, the reply
    std::string provider;                 // "deepgram", "elevenlabs", "openai", "groq" or a custom id
};

}  // namespace mondrel::notes
