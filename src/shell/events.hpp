#pragma once
// Events from the back end to the pages. Every event reaches every page together with its
// target label (or none); pages keep what is meant for them.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/json.hpp"

namespace mondrel::shell {

struct Event {
    std::string name;
    std::string payload;  // the payload's JSON text, key order as its owner wrote it
    std::optional<std::string> target;  // a window label, or none for every window
    // {"event": name, "payload": payload, "target": label or null}
    std::string to_json() const;
};

class Events {
public:
    using Subscription = std::shared_ptr<Channel<Event>>;
    // Emits to every window.
    void emit(const std::string& name, const json::Json& payload) { emit_text(name, json::write(payload)); }
    void emit(const std::string& name, const json::OJson& payload) { emit_text(name, json::write(payload)); }
    void emit_text(const std::string& name, std::string payload_json);
    // Emits for one window label.
    void emit_to(const std::string& label, const std::string& name, const json::Json& payload) {
        emit_to_text(label, name, json::write(payload));
    }
    void emit_to(const std::string& label, const std::string& name, const json::OJson& payload) {
        emit_to_text(label, name, json::write(payload));
    }
    void emit_to_text(const std::string& label, const std::string& name, std::string payload_json);
    Subscription subscribe();
    // A subscription whose events go to `listener`, called on the emitting thread (it must
    // return at once); the returned handle only ends it.
    Subscription subscribe(std::function<void(const Event&)> listener);
    void unsubscribe(const Subscription& s);
    size_t subscriber_count();
    // Every event emitted so far is also kept for tests when enabled.
    void keep_history(bool on);
    std::vector<Event> history();

private:
    void publish(Event e);
    std::mutex m_;
    struct Sub {
        Subscription channel;
        std::function<void(const Event&)> listener;
    };
    std::vector<Sub> subs_;
    bool keep_ = false;
    std::vector<Event> history_;
};

}  // namespace mondrel::shell
