#include "shell/events.hpp"

#include <algorithm>

namespace mondrel::shell {

std::string Event::to_json() const {
    std::string out = "{\"event\":" + json::write(json::Json(name)) + ",\"payload\":" + (payload.empty() ? "null" : payload) +
                      ",\"target\":" + (target ? json::write(json::Json(*target)) : std::string("null")) + "}";
    return out;
}

void Events::emit_text(const std::string& name, std::string payload_json) {
    publish({name, std::move(payload_json), std::nullopt});
}

void Events::emit_to_text(const std::string& label, const std::string& name, std::string payload_json) {
    publish({name, std::move(payload_json), label});
}

void Events::publish(Event e) {
    std::vector<Sub> subs;
    {
        std::lock_guard lk(m_);
        if (keep_) history_.push_back(e);
        subs = subs_;
    }
    for (auto& s : subs) {
        if (s.listener) s.listener(e);
        else s.channel->send(e);
    }
}

Events::Subscription Events::subscribe() { return subscribe(nullptr); }

Events::Subscription Events::subscribe(std::function<void(const Event&)> listener) {
    auto s = std::make_shared<Channel<Event>>();
    std::lock_guard lk(m_);
    subs_.push_back({s, std::move(listener)});
    return s;
}

void Events::unsubscribe(const Subscription& s) {
    std::lock_guard lk(m_);
    subs_.erase(std::remove_if(subs_.begin(), subs_.end(), [&](const Sub& x) { return x.channel == s; }), subs_.end());
    s->close();
}

size_t Events::subscriber_count() {
    std::lock_guard lk(m_);
    return subs_.size();
}

void Events::keep_history(bool on) {
    std::lock_guard lk(m_);
    keep_ = on;
}

std::vector<Event> Events::history() {
    std::lock_guard lk(m_);
    return history_;
}

}  // namespace mondrel::shell
