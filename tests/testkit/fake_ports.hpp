#pragma once
// Every port of the program as one fake for tests: a member left empty in `on` answers as the
// port's null implementation does; a member filled there is what the port does.
#include <functional>

#include "ports/ports.hpp"

namespace mondrel::testkit {

class FakePorts final : public ports::PillPort,
                        public ports::TrayPort,
                        public ports::WindowsPort,
                        public ports::UpdaterPort,
                        public ports::ProgramPort,
                        public ports::EnginesPort,
                        public ports::LocalSpeechPort,
                        public ports::RecordingPort,
                        public ports::NotesWorkerPort,
                        public ports::RecordingBarPort,
                        public ports::WindowTitlesPort {
public:
    struct Members {
        // PillPort
        std::function<void(const dictation::PillState&)> pill_set_state;
        std::function<void()> pill_hide;
        std::function<bool()> pill_exists;
        std::function<bool()> pill_visible;
        std::function<void()> pill_place;
        std::function<void()> pill_demo;
        std::function<uint64_t()> pill_window_id;
        std::function<void(double, double)> pill_store_size;
        std::function<bool(const std::string&)> pill_notice;
        // TrayPort
        std::function<void()> refresh_tray;
        std::function<void(const std::string&, ports::RecordingState, int)> post_indicator;
        // WindowsPort
        std::function<std::vector<ports::NativeWindow>()> native_windows;
        // UpdaterPort
        std::function<void()> updater_start;
        std::function<bool()> update_ready;
        std::function<std::optional<std::string>()> install_update;
        std::function<void()> check_for_update;
        // ProgramPort
        std::function<std::optional<std::string>(const std::string&)> open_link;
        std::function<void()> setup_skip;
        std::function<void()> setup_restart;
        std::function<bool(std::function<void()>)> run_on_main;
        std::function<void(const std::string&, std::function<void()>)> spawn;
        std::function<void(uint64_t)> handoff_drill;
        std::function<void(ChannelPtr<hotkey::KeyEvent>, std::shared_ptr<dictation::DictationEngine>)> run_keys;
        std::function<void(std::shared_ptr<dictation::DictationEngine>)> process_takes;
        std::function<void(std::shared_ptr<dictation::DictationEngine>, std::stop_token)> keep_warm;
        // EnginesPort
        std::function<std::optional<settings::Settings>()> settings;
        std::function<void(const std::string&, const json::Json&)> emit;
        std::function<void(const std::string&)> milestone;
        std::function<void()> poke_search;
        std::function<void()> index_thread;
        std::function<void(std::stop_token)> title_ticker;
        std::function<void(std::stop_token)> cleanup_thread;
        std::function<void(bool)> set_autostart;
        std::function<void(const settings::Settings&)> reregister_hotkeys;
        std::function<std::function<void()>()> notes_audio_pass;
        std::function<void(const settings::Recordings&)> dictation_cleanup;
        std::function<void(const std::optional<std::string>&, bool)> configure_mic;
        std::function<void(const std::string&, const settings::Settings&)> insert_text;
        // LocalSpeechPort
        std::function<void(std::optional<local::gpu::CardChoice>)> set_card;
        std::function<void(bool)> set_enabled;
        std::function<void()> drop_card_engines;
        std::function<bool(const std::string&)> model_known;
        std::function<void(const std::string&, const std::optional<std::string>&)> warm_up;
        // RecordingPort
        std::function<void()> record_key;
        std::function<std::optional<int64_t>()> recording_note_id;
        std::function<ports::RecordingState()> recording_state;
        // NotesWorkerPort
        std::function<void(std::shared_ptr<notes::NotesEngine>)> notes_worker_start;
        // RecordingBarPort
        std::function<void(const json::OJson&)> recbar_state;
        std::function<void()> recbar_place;
        std::function<bool()> recbar_show;
        std::function<void()> live_dock;
        std::function<void(bool)> live_window;
        std::function<void()> toggle_bar;
        // WindowTitlesPort
        std::function<std::vector<std::string>()> window_titles;
    };
    Members on;

    FakePorts() {
        bundle_.pill = this;
        bundle_.tray = this;
        bundle_.windows = this;
        bundle_.updater = this;
        bundle_.program = this;
        bundle_.engines = this;
        bundle_.local_speech = this;
        bundle_.recording = this;
        bundle_.notes_worker = this;
        bundle_.recbar = this;
        bundle_.window_titles = this;
    }
    FakePorts(const FakePorts&) = delete;
    FakePorts& operator=(const FakePorts&) = delete;

    // The bundle whose every port is this fake.
    ports::Ports& ports() { return bundle_; }
    const ports::Ports& ports() const { return bundle_; }

    void pill_set_state(const dictation::PillState& s) override {
        if (on.pill_set_state) on.pill_set_state(s);
        else nulls_.pill->pill_set_state(s);
    }
    void pill_hide() override {
        if (on.pill_hide) on.pill_hide();
        else nulls_.pill->pill_hide();
    }
    bool pill_exists() override {
        if (on.pill_exists) return on.pill_exists();
        return nulls_.pill->pill_exists();
    }
    bool pill_visible() override {
        if (on.pill_visible) return on.pill_visible();
        return nulls_.pill->pill_visible();
    }
    void pill_place() override {
        if (on.pill_place) on.pill_place();
        else nulls_.pill->pill_place();
    }
    void pill_demo() override {
        if (on.pill_demo) on.pill_demo();
        else nulls_.pill->pill_demo();
    }
    uint64_t pill_window_id() override {
        if (on.pill_window_id) return on.pill_window_id();
        return nulls_.pill->pill_window_id();
    }
    void pill_store_size(double width, double height) override {
        if (on.pill_store_size) on.pill_store_size(width, height);
        else nulls_.pill->pill_store_size(width, height);
    }
    bool pill_notice(const std::string& message) override {
        if (on.pill_notice) return on.pill_notice(message);
        return nulls_.pill->pill_notice(message);
    }
    void refresh_tray() override {
        if (on.refresh_tray) on.refresh_tray();
        else nulls_.tray->refresh_tray();
    }
    void post_indicator(const std::string& window, ports::RecordingState state, int phase) override {
        if (on.post_indicator) on.post_indicator(window, state, phase);
        else nulls_.tray->post_indicator(window, state, phase);
    }
    std::vector<ports::NativeWindow> native_windows() override {
        if (on.native_windows) return on.native_windows();
        return nulls_.windows->native_windows();
    }
    void updater_start() override {
        if (on.updater_start) on.updater_start();
        else nulls_.updater->updater_start();
    }
    bool update_ready() override {
        if (on.update_ready) return on.update_ready();
        return nulls_.updater->update_ready();
    }
    std::optional<std::string> install_update() override {
        if (on.install_update) return on.install_update();
        return nulls_.updater->install_update();
    }
    void check_for_update() override {
        if (on.check_for_update) on.check_for_update();
        else nulls_.updater->check_for_update();
    }
    std::optional<std::string> open_link(const std::string& url) override {
        if (on.open_link) return on.open_link(url);
        return nulls_.program->open_link(url);
    }
    void setup_skip() override {
        if (on.setup_skip) on.setup_skip();
        else nulls_.program->setup_skip();
    }
    void setup_restart() override {
        if (on.setup_restart) on.setup_restart();
        else nulls_.program->setup_restart();
    }
    bool run_on_main(std::function<void()> task) override {
        if (on.run_on_main) return on.run_on_main(std::move(task));
        return nulls_.program->run_on_main(std::move(task));
    }
    void spawn(const std::string& name, std::function<void()> body) override {
        if (on.spawn) on.spawn(name, std::move(body));
        else nulls_.program->spawn(name, std::move(body));
    }
    void handoff_drill(uint64_t delay_s) override {
        if (on.handoff_drill) on.handoff_drill(delay_s);
        else nulls_.program->handoff_drill(delay_s);
    }
    void run_keys(ChannelPtr<hotkey::KeyEvent> events, std::shared_ptr<dictation::DictationEngine> engine) override {
        if (on.run_keys) on.run_keys(std::move(events), std::move(engine));
        else nulls_.program->run_keys(std::move(events), std::move(engine));
    }
    void process_takes(std::shared_ptr<dictation::DictationEngine> engine) override {
        if (on.process_takes) on.process_takes(std::move(engine));
        else nulls_.program->process_takes(std::move(engine));
    }
    void keep_warm(std::shared_ptr<dictation::DictationEngine> engine, std::stop_token stop) override {
        if (on.keep_warm) on.keep_warm(std::move(engine), stop);
        else nulls_.program->keep_warm(std::move(engine), stop);
    }
    std::optional<settings::Settings> settings() override {
        if (on.settings) return on.settings();
        return nulls_.engines->settings();
    }
    void emit(const std::string& name, const json::Json& payload) override {
        if (on.emit) on.emit(name, payload);
        else nulls_.engines->emit(name, payload);
    }
    void milestone(const std::string& name) override {
        if (on.milestone) on.milestone(name);
        else nulls_.engines->milestone(name);
    }
    void poke_search() override {
        if (on.poke_search) on.poke_search();
        else nulls_.engines->poke_search();
    }
    void index_thread() override {
        if (on.index_thread) on.index_thread();
        else nulls_.engines->index_thread();
    }
    void title_ticker(std::stop_token stop) override {
        if (on.title_ticker) on.title_ticker(stop);
        else nulls_.engines->title_ticker(stop);
    }
    void cleanup_thread(std::stop_token stop) override {
        if (on.cleanup_thread) on.cleanup_thread(stop);
        else nulls_.engines->cleanup_thread(stop);
    }
    void set_autostart(bool enabled) override {
        if (on.set_autostart) on.set_autostart(enabled);
        else nulls_.engines->set_autostart(enabled);
    }
    void reregister_hotkeys(const settings::Settings& now) override {
        if (on.reregister_hotkeys) on.reregister_hotkeys(now);
        else nulls_.engines->reregister_hotkeys(now);
    }
    std::function<void()> notes_audio_pass() override {
        if (on.notes_audio_pass) return on.notes_audio_pass();
        return nulls_.engines->notes_audio_pass();
    }
    void dictation_cleanup(const settings::Recordings& recordings) override {
        if (on.dictation_cleanup) on.dictation_cleanup(recordings);
        else nulls_.engines->dictation_cleanup(recordings);
    }
    void configure_mic(const std::optional<std::string>& device, bool keep_ready) override {
        if (on.configure_mic) on.configure_mic(device, keep_ready);
        else nulls_.engines->configure_mic(device, keep_ready);
    }
    void insert_text(const std::string& text, const settings::Settings& snapshot) override {
        if (on.insert_text) on.insert_text(text, snapshot);
        else nulls_.engines->insert_text(text, snapshot);
    }
    void set_card(std::optional<local::gpu::CardChoice> card) override {
        if (on.set_card) on.set_card(std::move(card));
        else nulls_.local_speech->set_card(std::move(card));
    }
    void set_enabled(bool allowed) override {
        if (on.set_enabled) on.set_enabled(allowed);
        else nulls_.local_speech->set_enabled(allowed);
    }
    void drop_card_engines() override {
        if (on.drop_card_engines) on.drop_card_engines();
        else nulls_.local_speech->drop_card_engines();
    }
    bool model_known(const std::string& model_id) override {
        if (on.model_known) return on.model_known(model_id);
        return nulls_.local_speech->model_known(model_id);
    }
    void warm_up(const std::string& model_id, const std::optional<std::string>& language) override {
        if (on.warm_up) on.warm_up(model_id, language);
        else nulls_.local_speech->warm_up(model_id, language);
    }
    void record_key() override {
        if (on.record_key) on.record_key();
        else nulls_.recording->record_key();
    }
    std::optional<int64_t> recording_note_id() override {
        if (on.recording_note_id) return on.recording_note_id();
        return nulls_.recording->recording_note_id();
    }
    ports::RecordingState recording_state() override {
        if (on.recording_state) return on.recording_state();
        return nulls_.recording->recording_state();
    }
    void notes_worker_start(std::shared_ptr<notes::NotesEngine> engine) override {
        if (on.notes_worker_start) on.notes_worker_start(std::move(engine));
        else nulls_.notes_worker->notes_worker_start(std::move(engine));
    }
    void recbar_state(const json::OJson& state) override {
        if (on.recbar_state) on.recbar_state(state);
        else nulls_.recbar->recbar_state(state);
    }
    void recbar_place() override {
        if (on.recbar_place) on.recbar_place();
        else nulls_.recbar->recbar_place();
    }
    bool recbar_show() override {
        if (on.recbar_show) return on.recbar_show();
        return nulls_.recbar->recbar_show();
    }
    void live_dock() override {
        if (on.live_dock) on.live_dock();
        else nulls_.recbar->live_dock();
    }
    void live_window(bool show) override {
        if (on.live_window) on.live_window(show);
        else nulls_.recbar->live_window(show);
    }
    void toggle_bar() override {
        if (on.toggle_bar) on.toggle_bar();
        else nulls_.recbar->toggle_bar();
    }
    std::vector<std::string> window_titles() override {
        if (on.window_titles) return on.window_titles();
        return nulls_.window_titles->window_titles();
    }

private:
    ports::Ports nulls_;
    ports::Ports bundle_;
};

}  // namespace mondrel::testkit
