#include "shell/events.hpp"

#include <algorithm>

namespace mondrel::shell {

std::string Event::to_json() const {
    json::OJson o;
    o["event"] = name;
    o["payload"] = json::OJson::parse(json::write(payload));
    o["target"] = target ? json::OJson(*target) : json::OJson(nullptr);
    return json::write(o);
}

void Events::emit(const std::string& name, json::Json payload) { publish({name, std::move(payload), std::nullopt}); }

void Events::emit_to(const std::string& label, const std::string& name, json::Json payload) {
    publish({name, std::move(payload), label});
}

void Events::publish(Event e) {
    std::vector<Subscription> subs;
    {
        std::lock_guard lk(m_);
        if (keep_) history_.push_back(e);
        subs = subs_;
    }
    for (auto& s : subs) s->send(e);
}

Events::Subscription Events::subscribe() {
    auto s = std::make_shared<Channel<Event>>();
    std::lock_guard lk(m_);
    subs_.push_back(s);
    return s;
}

void Events::unsubscribe(const Subscription& s) {
    std::lock_guard lk(m_);
    subs_.erase(std::remove(subs_.begin(), subs_.end(), s), subs_.end());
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
