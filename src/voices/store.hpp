#pragma once
// The known-voices store as the note edits reach it (notes::VoicesStore), over voices.db and the
// speaker model's presence.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notes/engine.hpp"

namespace mondrel::voices {

class Store final : public notes::VoicesStore {
public:
    // `enabled`: the voices.enabled setting, read at each call.
    explicit Store(std::function<bool()> enabled) : enabled_(std::move(enabled)) {}

    bool enabled() override;
    bool model_present() override;
    bool ready() override;
    std::string today_label() override;
    // By the access sequence; none on any failure (the failure is logged).
    std::optional<int64_t> find_person(const std::string& name) override;
    Status add_event(int64_t person, const std::string& kind, const std::string& detail) override;
    void learn_from_speaker(const std::string& key, const std::string& name, int64_t note_id,
                            std::weak_ptr<notes::NotesCore> core) override;
    std::vector<std::string> people_names() override;

private:
    std::function<bool()> enabled_;
};

}  // namespace mondrel::voices
