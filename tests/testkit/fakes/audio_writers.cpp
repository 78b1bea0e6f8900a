#include "testkit/fakes/audio_writers.hpp"

namespace mondrel::platform {

namespace {

class FakeWriter final : public AudioWriter {
public:
    FakeWriter(std::shared_ptr<FakeAudioWriters::Record> record, FakeAudioWriters& owner)
        : record_(std::move(record)), owner_(owner) {}
    ~FakeWriter() override { record_->released = true; }

    Result<void, MediaFailure> write(std::span<const std::int16_t> samples, std::int64_t time,
                                     std::int64_t duration) override {
        if (owner_.fail_write) return *owner_.fail_write;
        record_->blocks.push_back({{samples.begin(), samples.end()}, time, duration});
        return {};
    }
    Result<void, MediaFailure> finish() override {
        if (owner_.fail_finish) return *owner_.fail_finish;
        record_->finished = true;
        return {};
    }

private:
    std::shared_ptr<FakeAudioWriters::Record> record_;
    FakeAudioWriters& owner_;
};

}  // namespace

Result<std::unique_ptr<AudioWriter>, StepFailure> FakeAudioWriters::create(const std::filesystem::path& path,
                                                                            AudioContainer container, int channels) {
    if (fail_create) return *fail_create;
    auto record = std::make_shared<Record>();
    record->path = path;
    record->container = container;
    record->channels = channels;
    made.push_back(record);
    return std::unique_ptr<AudioWriter>(std::make_unique<FakeWriter>(record, *this));
}

}  // namespace mondrel::platform
