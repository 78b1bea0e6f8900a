#pragma once
// The program's process-wide services, owned in one place for the run: the key store, the
// model-list cache, the provider health list and the offline memory, the start-up notices, the
// graphics-card state with its runtime slot and report sinks, the sound system and the tone
// player, and the search index. Code deep in the libraries reaches each through its free
// functions (keys::get, lib::queue_notice, search::lease_db, ...), which find the one installed
// (core/installed.hpp): building an App installs its services, its end puts back the ones before
// and tears its own down. The program builds one at its start; a test builds its own with fakes,
// or only the parts it needs, so nothing needs resetting.
#include <memory>

#include "core/installed.hpp"
#include "keys/keys.hpp"
#include "llm/store.hpp"
#include "local/gpu/runtime.hpp"
#include "local/gpu_state.hpp"
#include "local/report.hpp"
#include "notes/capture/capture.hpp"
#include "notices/notices.hpp"
#include "platform/pulse_backend.hpp"
#include "search/index.hpp"
#include "sounds/sounds.hpp"
#include "stt/health.hpp"
#include "stt/routing.hpp"

namespace mondrel {
class Clock;
}
namespace mondrel::platform {
class SecretStore;
}

namespace mondrel::lib {

class App {
public:
    struct Options {
        platform::SecretStore* secrets = nullptr;           // null: the system keyring
        std::shared_ptr<platform::AudioBackend> audio;      // null: PulseAudio, on first use
        Clock* clock = nullptr;                              // the health list's and offline memory's; null: real
        sounds::Deps tones;                                  // what the tone player talks to
        search::Index::Options search;
    };
    App();
    explicit App(Options o);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    keys::KeyStore& keys() { return *keys_; }
    llm::models::ModelCache& model_cache() { return *models_; }
    llm::HealthList& health() { return *health_; }
    dictation::OfflineMemory& offline() { return *offline_; }
    NoticeList& notices() { return *notices_; }
    local::gpu::CardState& card_state() { return *card_; }
    local::gpu::runtime::RuntimeSlot& runtime_slot() { return *runtime_; }
    local::ReportSinks& report_sinks() { return *sinks_; }
    platform::AudioSystem& audio() { return *audio_; }
    sounds::Player& tones() { return *tones_; }
    search::Index& index() { return *index_; }

private:
    // Ended in the reverse order: the tone player before the sound system it plays on.
    Installed<keys::KeyStore> keys_;
    Installed<llm::models::ModelCache> models_;
    Installed<llm::HealthList> health_;
    Installed<dictation::OfflineMemory> offline_;
    Installed<NoticeList> notices_;
    Installed<local::gpu::CardState> card_;
    Installed<local::gpu::runtime::RuntimeSlot> runtime_;
    Installed<local::ReportSinks> sinks_;
    Installed<platform::AudioSystem> audio_;
    Installed<sounds::Player> tones_;
    Installed<search::Index> index_;
    // What the meeting writer reads of the dictation flow (whether the user dictates now).
    Installed<notes::capture::DictationMarks> dictation_marks_;
};

}  // namespace mondrel::lib
