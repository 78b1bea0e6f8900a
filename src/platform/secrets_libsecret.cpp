#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/text.hpp"
#include "platform/secrets.hpp"

namespace mondrel::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.fenwarp.mondrel.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// The calls waiting on the keyring, so that the end of the program can cancel them.
class Waiting {
public:
    // Adds `c`; cancels it at once when the store is closed.
    void add(GCancellable* c) {
        std::lock_guard lk(m_);
        if (closed_) g_cancellable_cancel(c);
        live_.insert(c);
    }
    void remove(GCancellable* c) {
        std::lock_guard lk(m_);
        live_.erase(c);
    }
    void close() {
        std::lock_guard lk(m_);
        closed_ = true;
        for (GCancellable* c : live_) g_cancellable_cancel(c);
    }

private:
    std::mutex m_;
    std::set<GCancellable*> live_;
    bool closed_ = false;
};

// A locked keyring can open a prompt and block for ever; every call is cancelled after 20 s, or
// when the store is closed.
class Deadline {
public:
    explicit Deadline(Waiting& waiting) : waiting_(waiting), c_(g_cancellable_new()) {
        waiting_.add(c_);
        t_ = std::thread([this] {
            std::unique_lock lk(m_);
            if (!cv_.wait_for(lk, std::chrono::seconds(20), [this] { return done_; })) g_cancellable_cancel(c_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lk(m_);
            done_ = true;
        }
        cv_.notify_all();
        t_.join();
        waiting_.remove(c_);
        g_object_unref(c_);
    }
    GCancellable* get() { return c_; }

private:
    Waiting& waiting_;
    GCancellable* c_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread t_;
};

std::string take_error(GError* e) {
    std::string m = e && e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return m;
}

class LibsecretStore final : public SecretStore {
public:
    std::optional<std::string> get(const std::string& target) override {
        Deadline d(waiting_);
        GError* err = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), d.get(), &err, "target", target.c_str(), nullptr);
        if (err) g_error_free(err);
        if (!pw) return std::nullopt;
        std::string v = pw;
        secret_password_free(pw);
        if (v.empty() || !text::is_utf8(v)) return std::nullopt;
        return v;
    }

    Status put(const std::string& target, const std::string& user, const std::string& value) override {
        Deadline d(waiting_);
        GError* err = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value.c_str(),
                                                 d.get(), &err, "target", target.c_str(), "user", user.c_str(), nullptr);
        if (!ok) return Error(take_error(err));
        return {};
    }

    Status remove(const std::string& target) override {
        Deadline d(waiting_);
        GError* err = nullptr;
        secret_password_clear_sync(schema(), d.get(), &err, "target", target.c_str(), nullptr);
        if (err) return Error(take_error(err));
        return {};
    }

    void close() override { waiting_.close(); }

private:
    Waiting waiting_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace mondrel::platform
