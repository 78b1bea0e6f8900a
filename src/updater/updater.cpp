#include "updater/updater.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "core/time.hpp"
#include "handoff/handoff.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "updater/version.hpp"

namespace mondrel::updater {

namespace stdfs = std::filesystem;
using state::UpdateStatus;
using S = UpdateStatus::State;

namespace {

Clock& clock_of(App& app) { return app.clock ? *app.clock : real_clock(); }
net::Runtime& runtime_of(App& app) { return app.runtime ? *app.runtime : net::shared_runtime(); }

std::string channel_name(settings::UpdateChannel c) { return c == settings::UpdateChannel::Dev ? "dev" : "stable"; }

void emit_status(App& app, const UpdateStatus& s) {
    if (app.emit) app.emit("update-status", state::to_json(s));
}

// Stores and emits without touching the tray (download progress).
void store_progress(App& app, const UpdateStatus& s) {
    {
        auto g = app.state->update().lock_or_die();
        g->status = s;
    }
    emit_status(app, s);
}

std::optional<stdfs::path> program_of(App& app) {
    return app.program_file ? app.program_file() : program_file();
}

std::string host_of(const std::string& url) {
    std::string host;
    CURLU* u = curl_url();
    if (!u) return host;
    char* h = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
        h) {
        host = h;
        curl_free(h);
    }
    curl_url_cleanup(u);
    return host;
}

uint64_t idle_ms(App& app) {
    if (!app.last_activity) return UINT64_MAX;
    auto last = app.last_activity();
    if (!last) return UINT64_MAX;
    const auto now = clock_of(app).now();
    if (now < *last) return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - *last).count());
}

bool notes_busy(App& app) { return app.notes_busy && app.notes_busy(); }
bool busy(App& app) { return (app.dictating && app.dictating()) || notes_busy(app); }

bool stopped(App& app) { return app.stop && app.stop->load(); }

// RFC 3339 in UTC with "Z", the fraction of the second without trailing zeros (none when zero).
std::string checked_stamp(Clock::SystemPoint t) {
    std::string s = timefmt::rfc3339(t, timefmt::Frac::Nanos);  // "...:SS.nnnnnnnnnZ"
    s.pop_back();
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + "Z";
}

struct Offer {
    size_t index = 0;
    Release release;
};

}  // namespace

UpdateStatus status(App& app) { return app.state->update().lock_or_die()->status; }

void set_status(App& app, const UpdateStatus& s) {
    {
        auto g = app.state->update().lock_or_die();
        g->status = s;
    }
    emit_status(app, s);
    if (app.refresh_tray) app.refresh_tray();
}

Result<std::vector<EndpointUrl>> endpoint_urls(const std::vector<std::string>& texts, const std::string& query,
                                               const std::string& maker_host) {
    std::vector<EndpointUrl> out;
    for (const auto& t : texts) {
        CURLU* u = curl_url();
        if (!u) return Error("out of memory");
        struct Cleanup {
            CURLU* u;
            ~Cleanup() { curl_url_cleanup(u); }
        } cleanup{u};
        if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, t.c_str(), 0); rc != CURLUE_OK)
            return Error(std::string("invalid update endpoint \"") + t + "\": " + curl_url_strerror(rc));
        EndpointUrl e;
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            e.host = h;
            curl_free(h);
        }
        if (!query.empty() && !maker_host.empty() && e.host == maker_host)
            curl_url_set(u, CURLUPART_QUERY, query.c_str(), 0);
        char* full = nullptr;
        if (CURLUcode rc = curl_url_get(u, CURLUPART_URL, &full, 0); rc != CURLUE_OK || !full)
            return Error(std::string("invalid update endpoint \"") + t + "\": " + curl_url_strerror(rc));
        e.url = full;
        curl_free(full);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> endpoint_texts(const App& app, const std::string& channel) {
    if (app.override_url) return {*app.override_url};
    std::vector<std::string> out;
    constexpr std::string_view kStable = "stable.json";
    for (std::string e : app.endpoints) {
        if (e.size() >= kStable.size() && e.compare(e.size() - kStable.size(), kStable.size(), kStable) == 0)
            e.replace(e.size() - kStable.size(), kStable.size(), channel + ".json");
        out.push_back(std::move(e));
    }
    return out;
}

Result<UpdateStatus> check_feed(App& app, const std::string& channel, const std::optional<std::string>& previous) {
    const std::string query =
        app.test_copy || !app.usage_query ? std::string() : app.usage_query(app.state->settings());
    const std::string maker_host = app.endpoints.empty() ? std::string() : host_of(app.endpoints.front());
    auto urls = endpoint_urls(endpoint_texts(app, channel), query, maker_host);
    if (!urls) return urls.error();

    std::vector<Endpoint> endpoints;
    for (const auto& u : *urls) {
        auto ep = Endpoint::build(u.url, app.facility);
        if (!ep) return ep.error();
        endpoints.push_back(std::move(*ep));
    }
    // Every endpoint at once; the answers are taken in endpoint order.
    net::Runtime& rt = runtime_of(app);
    std::vector<net::Handle<Result<std::optional<Release>>>> asked;
    for (const auto& ep : endpoints) asked.push_back(rt.start(ep.check()));

    std::optional<Offer> best;
    std::optional<std::string> first_error;
    bool answered = false;
    for (size_t i = 0; i < asked.size(); ++i) {
        std::optional<Result<std::optional<Release>>> got;
        while (!(got = asked[i].wait_for(std::chrono::milliseconds(100)))) {
            if (stopped(app)) return Error("the update check was stopped");
        }
        const std::string who = "update endpoint " + std::to_string(i) + " (" + (*urls)[i].host + ")";
        if (!*got) {
            log::info(kTarget, who + " failed: " + got->error().message);
            if (!first_error) first_error = got->error().message;
            continue;
        }
        answered = true;
        if (!got->value()) {
            log::info(kTarget, who + ": up to date");
            continue;
        }
        const Release& r = *got->value();
        log::info(kTarget, who + " offers " + r.version);
        if (!best || parse_version(best->release.version) < parse_version(r.version)) best = Offer{i, r};
    }
    if (!best) {
        if (answered) return UpdateStatus::up_to_date();
        return Error(error_text(channel, first_error.value_or("No update endpoints")));
    }
    const Release& rel = best->release;
    // The same version again: nothing to download while it is still held.
    if (previous && *previous == rel.version) {
        auto g = app.state->update().lock_or_die();
        if (g->pending && g->pending->version == rel.version) return UpdateStatus::ready(rel.version, false);
    }
    // A copy installed by a package manager is updated by it.
    auto program = program_of(app);
    std::optional<std::string> why = program ? not_replaceable(*program) : std::optional<std::string>("no program file");
    if (why) {
        log::info(kTarget, "this copy can't replace its program file: " + *why);
        return Error("Quevra Voice " + rel.version + " is out; update it with the package manager that installed this copy");
    }

    log::info(kTarget, "update " + rel.version + " found on " + channel + "; downloading");
    set_status(app, UpdateStatus::downloading(rel.version, 0, std::nullopt));
    Clock& clock = clock_of(app);
    uint64_t count = 0;
    auto last_report = clock.now();
    const stdfs::path folder = app.data_dir / "updates";
    const stdfs::path part = folder / (rel.version + ".part");
    auto stop = app.stop;
    ChunkFn on_chunk = [&](uint64_t len, std::optional<uint64_t> total) {
        count += len;
        const auto now = clock.now();
        if (now - last_report >= kProgressEvery) {
            store_progress(app, UpdateStatus::downloading(rel.version, count, total));
            last_report = now;
        }
    };
    FacilityConfig fc = app.facility;
    if (stop) fc.cancel = stop;
    if (auto d = download(runtime_of(app), rel, part, fc, on_chunk); !d) return Error(error_text(channel, d.error().message));

    const stdfs::path file = folder / rel.version;
    std::error_code ec;
    stdfs::rename(part, file, ec);
    if (ec) return Error(error_text(channel, "keeping the download failed: " + ec.message()));
    const uintmax_t size = stdfs::file_size(file, ec);
    log::info(kTarget, "update " + rel.version + " downloaded and verified (" + std::to_string(ec ? 0 : size) + " bytes)");
    std::optional<state::PendingUpdate> old;
    {
        auto g = app.state->update().lock_or_die();
        old = std::move(g->pending);
        g->pending = state::PendingUpdate{rel.version, file};
    }
    if (old && old->file != file) stdfs::remove(old->file, ec);
    return UpdateStatus::ready(rel.version, false);
}

void check(App& app) {
    std::optional<std::string> previous;
    {
        // Testing and setting "checking" in one step: two checks never run at once.
        auto g = app.state->update().lock_or_die();
        if (g->status.state == S::Checking || g->status.state == S::Downloading) return;
        if (g->status.state == S::Ready) previous = g->status.version;
        g->status = UpdateStatus::checking();
    }
    emit_status(app, UpdateStatus::checking());
    if (app.refresh_tray) app.refresh_tray();

    const std::string channel = channel_name(app.state->settings().updates.channel);
    auto result = check_feed(app, channel, previous);
    const std::string stamp = checked_stamp(clock_of(app).system_now());
    app.state->update_settings([&](settings::Settings& s) { s.updates.last_checked = stamp; });
    if (result) {
        set_status(app, *result);
        return;
    }
    log::warn(kTarget, "update check failed: " + result.error().message);
    set_status(app, previous ? UpdateStatus::ready(*previous, false) : UpdateStatus::error(result.error().message));
}

namespace {

// Ends the process at once, after the settings changes still being saved have reached
// settings.json.
void end_now(App& app) {
    if (app.state) (void)app.state->settings_handle()->flush();
    app.process->exit(0);
}

// The facility's install: the new program file in place, the hand-off, the new program
// started, this one ended. The error text when something fails, and whether the hand-off ran.
struct InstallFailure {
    std::string text;
    bool handed_off = false;
};
std::optional<InstallFailure> install_file(App& app, const state::PendingUpdate& p) {
    auto target = program_of(app);
    if (!target) return InstallFailure{"this copy's program file can't be found"};
    if (auto s = replace_program(*target, p.file); !s) return InstallFailure{s.error().message};
    handoff::exit_cancel().store(false);
    if (app.hand_off) app.hand_off();
    if (auto s = app.process->start_detached(*target, app.args); !s) return InstallFailure{s.error().message, true};
    std::error_code ec;
    stdfs::remove(p.file, ec);
    end_now(app);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> install_ready(App& app) {
    if (notes_busy(app)) {
        const UpdateStatus now = status(app);
        if (now.state == S::Ready) {
            log::info(kTarget, "update " + now.version + " queued until the recording is done");
            set_status(app, UpdateStatus::ready(now.version, true));
            return std::nullopt;
        }
    }
    if (busy(app)) return std::string(kBusy);
    std::optional<state::PendingUpdate> pending;
    {
        auto g = app.state->update().lock_or_die();
        pending = std::move(g->pending);
        g->pending.reset();
    }
    if (!pending) return std::string(kNothingReady);
    log::info(kTarget, "installing update " + pending->version);
    const stdfs::path marker = app.data_dir / "restarted-for-update";
    (void)fs::write_file(marker, pending->version);

    auto failed = install_file(app, *pending);
    if (!failed) return std::nullopt;
    std::error_code ec;
    stdfs::remove(marker, ec);
    handoff::exit_cancel().store(true);
    const bool handed = handoff::handing_off().exchange(false) || failed->handed_off;
    log::error(kTarget, "starting the installer for " + pending->version + " failed: " + failed->text);
    if (!handed) {
        // Held again for a later request, but never installed automatically again this run.
        auto g = app.state->update().lock_or_die();
        g->failed_install = pending->version;
        if (!g->pending) g->pending = std::move(*pending);
        return failed->text;
    }
    log::warn(kTarget, "restarting Quevra Voice after the failed hand-off");
    restart(app);
    return std::nullopt;
}

void restart(App& app) {
    if (auto program = program_of(app)) {
        if (auto s = app.process->start_detached(*program, app.args); !s)
            log::error(kTarget, "restarting Quevra Voice failed: " + s.error().message);
    }
    end_now(app);
}

void auto_install_pass(App& app) {
    const UpdateStatus now = status(app);
    const bool ready = now.state == S::Ready;
    const uint64_t idle = idle_ms(app);
    const bool allowed = app.state->settings().updates.auto_restart_in_force();
    const bool is_busy = busy(app);
    const bool idle_enough = idle >= uint64_t(kIdleThreshold.count());
    bool retry = false;
    bool failed_before = false;
    {
        auto g = app.state->update().lock_or_die();
        if (ready && g->unfinished_version && idle_enough && !g->retried && !is_busy &&
            !(parse_version(now.version) < parse_version(*g->unfinished_version))) {
            g->retried = true;
            retry = true;
        }
        failed_before = ready && g->failed_install == now.version;
    }
    if (retry) log::info(kTarget, "retrying the update that didn't finish");
    if (!ready || is_busy || failed_before) return;
    if (!(now.queued || (allowed && idle_enough) || retry)) return;
    log::info(kTarget, "idle; restarting into the ready update");
    if (auto e = install_ready(app)) log::warn(kTarget, "automatic update install failed: " + *e);
}

Service::Service(App app) : app_(std::move(app)) {
    if (!app_.stop) app_.stop = std::make_shared<std::atomic<bool>>(false);
}

Service::~Service() { stop(); }

void Service::start(bool loop) {
    {
        std::lock_guard lk(m_);
        if (stopping_) return;
        if (thread_.joinable()) {
            if (!loop || looping_) return;
        }
    }
    arm(loop);
    cv_.notify_all();
    std::lock_guard lk(m_);
    if (thread_.joinable()) return;
    thread_ = spawn_named("mondrel-updater", [this] { run(); });
}

void Service::request_check() {
    {
        std::lock_guard lk(m_);
        requested_ = true;
    }
    cv_.notify_all();
}

void Service::stop() {
    {
        std::lock_guard lk(m_);
        stopping_ = true;
    }
    app_.stop->store(true);
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Service::arm(bool loop) {
    std::lock_guard lk(m_);
    looping_ = loop;
    const auto now = clock_of(app_).now();
    next_loop_ = now + kFirstCheck;
    next_auto_ = now + kAutoPeriod;
}

void Service::step() {
    Clock& clock = clock_of(app_);
    const auto now = clock.now();
    bool requested, loop_due, auto_due;
    {
        std::lock_guard lk(m_);
        requested = requested_;
        requested_ = false;
        loop_due = looping_ && now >= next_loop_;
        auto_due = looping_ && now >= next_auto_;
    }
    if (loop_due) {
        if (app_.before_check) app_.before_check();
        check(app_);
        std::lock_guard lk(m_);
        next_loop_ = clock.now() + kCheckPeriod;
    } else if (requested) {
        check(app_);
    }
    if (auto_due) {
        auto_install_pass(app_);
        std::lock_guard lk(m_);
        next_auto_ = clock.now() + kAutoPeriod;
    }
}

void Service::run() {
    for (;;) {
        step();
        std::unique_lock lk(m_);
        if (stopping_) return;
        auto wait = std::chrono::milliseconds(std::chrono::hours(24));
        if (looping_) {
            const auto now = clock_of(app_).now();
            const auto due = std::min(next_loop_, next_auto_);
            wait = due > now ? std::chrono::duration_cast<std::chrono::milliseconds>(due - now) : std::chrono::milliseconds(0);
        }
        cv_.wait_for(lk, wait, [this] { return stopping_ || requested_; });
        if (stopping_) return;
    }
}

}  // namespace mondrel::updater
