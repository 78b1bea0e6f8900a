#pragma once
// Audio writers for tests: every writer made and every block written is kept.
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_writer.hpp"

namespace mondrel::platform {

// Records every writer made and every block written, for tests.
class FakeAudioWriters final : public AudioWriters {
public:
    struct Block {
        std::vector<std::int16_t> samples;
        std::int64_t time = 0;
        std::int64_t duration = 0;
    };
    struct Record {
        std::filesystem::path path;
        AudioContainer container = AudioContainer::M4a;
        int channels = 0;
        std::vector<Block> blocks;
        bool finished = false;
        bool released = false;
    };

    Result<std::unique_ptr<AudioWriter>, StepFailure> create(const std::filesystem::path& path,
                                                              AudioContainer container, int channels) override;

    std::vector<std::shared_ptr<Record>> made;
    std::optional<StepFailure> fail_create;
    std::optional<MediaFailure> fail_write;   // every write fails with this
    std::optional<MediaFailure> fail_finish;
};

}  // namespace mondrel::platform
