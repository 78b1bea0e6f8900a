#include "counts/usage.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "appconfig/app_context.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"

namespace mondrel::counts {

namespace {

constexpr const char* kLogTarget = "mondrel_lib::counts";

std::mutex g_config_m;
Config& config_slot() {
    static Config c = default_config();
    return c;
}

// The send-in-progress flag, and how many background passes are running (for wait_idle).
std::atomic<bool> g_sending{false};
std::mutex g_idle_m;
std::condition_variable g_idle_cv;
int g_background = 0;

struct SendingGuard {
    ~SendingGuard() { g_sending.store(false); }
};

bool has(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void move_to_sent(settings::Privacy& p, const std::string& name) {
    std::erase(p.milestones_pending, name);
    if (!has(p.milestones_sent, name)) p.milestones_sent.push_back(name);
}

const char* channel_text(const settings::Settings& s) {
    return s.updates.channel == settings::UpdateChannel::Dev ? "dev" : "stable";
}

// One GET; true on a 2xx status. The body is not read.
bool get_ok(const std::string& url, std::chrono::milliseconds limit) {
    net::Client client;
    auto req = net::Request::get(url).timeout(limit);
    auto r = net::shared_runtime().block_on(client.send(std::move(req)), limit + std::chrono::milliseconds(500));
    if (!r.ok() || !r.value().ok()) return false;
    const auto status = r.value().value().status;
    return status >= 200 && status <= 299;
}

// The download code in the install tag, when the tag is a small regular file holding one.
std::string read_download_code(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 64) {
        char buf[65];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) bytes.assign(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    return is_download_code(bytes) ? bytes : std::string();
}

}  // namespace

const char* milestone_name(Milestone m) {
    switch (m) {
        case Milestone::SetupDone: return "setup_done";
        case Milestone::FirstDictation: return "first_dictation";
        case Milestone::FirstNote: return "first_note";
    }
    return "setup_done";
}

Config default_config() {
    Config c;
    c.counts_base = lib::counts_base();
    auto u = lib::updater_config();
    if (!u.endpoints.empty()) c.first_launch_url = u.endpoints.front();
    c.install_tag = default_install_tag_path();
    return c;
}

Config config() {
    std::lock_guard lk(g_config_m);
    return config_slot();
}

void set_config(Config c) {
    std::lock_guard lk(g_config_m);
    config_slot() = std::move(c);
}

bool is_test_copy() {
    for (const char* v : {"MONDREL_DATA_DIR", "MONDREL_UPDATE_URL", "MONDREL_FAKE_MIC", "MONDREL_FAKE_NOTES",
                          "MONDREL_NO_INSERT"})
        if (std::getenv(v) != nullptr) return true;
    return false;
}

std::string os_tag_from_release(std::string_view release) {
    auto number = [&](size_t& i) {
        size_t start = i;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') ++i;
        return std::string(release.substr(start, i - start));
    };
    size_t i = 0;
    std::string major = number(i);
    if (major.empty() || i >= release.size() || release[i] != '.') return "linux";
    ++i;
    std::string minor = number(i);
    if (minor.empty()) return "linux";
    return "linux." + major + "." + minor;
}

std::string os_build() {
    struct utsname u {};
    if (::uname(&u) != 0) return "linux";
    return os_tag_from_release(u.release);
}

std::string arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "ppc64le";
#elif defined(__s390x__)
    return "s390x";
#else
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
#endif
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    static const char* hex = "0123456789ABCDEF";
    auto enc = [&](std::string& out, std::string_view s) {
        for (unsigned char c : s) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out.push_back('%');
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
    };
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out.push_back('&');
        enc(out, k);
        out.push_back('=');
        enc(out, v);
    }
    return out;
}

std::string ping_query(const settings::Settings& s) {
    if (!s.privacy.usage_counts || !is_valid_install_id(s.privacy.install_id)) return {};
    return form_encode({{"v", net::program_version()},
                        {"ch", channel_text(s)},
                        {"os", os_build()},
                        {"arch", arch()},
                        {"id", s.privacy.install_id}});
}

bool is_download_code(std::string_view text) {
    if (text.size() != 10) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

std::filesystem::path default_install_tag_path() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "") / ".config";
    }
    return base / "Quevra Voice" / "InstallTag";
}

bool drop_install_tag() {
    auto p = config().install_tag;
    if (p.empty()) return false;
    return ::unlink(p.c_str()) == 0;
}

void milestone(state::AppState& app, Milestone m) {
    const std::string name = milestone_name(m);
    auto snap = app.settings();
    if (has(snap.privacy.milestones_sent, name)) return;
    const bool counting = snap.privacy.usage_counts && !is_test_copy();
    enum { None, Send, Passed } outcome = None;
    app.update_settings([&](settings::Settings& s) {
        auto& p = s.privacy;
        if (has(p.milestones_sent, name)) return;
        if (counting) {
            if (!has(p.milestones_pending, name)) p.milestones_pending.push_back(name);
            outcome = Send;
        } else {
            move_to_sent(p, name);
            outcome = Passed;
        }
    });
    if (outcome == Send) {
        log::info(kLogTarget, "milestone " + name + " reached");
        {
            std::lock_guard lk(g_idle_m);
            ++g_background;
        }
        state::AppState* a = &app;
        const bool started = start_background("qvr-counts", [a] {
            send(*a);
            {
                std::lock_guard lk(g_idle_m);
                --g_background;
            }
            g_idle_cv.notify_all();
        });
        if (!started) {
            std::lock_guard lk(g_idle_m);
            --g_background;
        }
    } else if (outcome == Passed) {
        log::info(kLogTarget, "milestone " + name + " passed (not counted)");
    }
}

void check_setup_done(state::AppState& app) {
    auto s = app.settings();
    if (s.onboarding.completed && stt::is_ready(s.speech.primary, s.speech.custom)) milestone(app, Milestone::SetupDone);
}

void send(state::AppState& app) {
    if (g_sending.exchange(true)) return;
    SendingGuard guard;
    const Config cfg = config();
    for (;;) {
        auto s = app.settings();
        if (s.privacy.milestones_pending.empty()) return;
        const std::string name = s.privacy.milestones_pending.front();
        if (is_test_copy() || !s.privacy.usage_counts) {
            app.update_settings([&](settings::Settings& w) { move_to_sent(w.privacy, name); });
            continue;
        }
        if (!is_valid_install_id(s.privacy.install_id)) return;
        // A build without a usage-count server keeps the names pending.
        if (cfg.counts_base.empty()) return;
        std::string query = form_encode({{"ev", name},
                                         {"id", s.privacy.install_id},
                                         {"v", net::program_version()},
                                         {"ch", channel_text(s)},
                                         {"os", os_build()},
                                         {"arch", arch()}});
        if (!get_ok(cfg.counts_base + "/e?" + query, cfg.timeout)) {
            log::info(kLogTarget, "milestone " + name + " not sent; will try again");
            return;
        }
        app.update_settings([&](settings::Settings& w) { move_to_sent(w.privacy, name); });
        log::info(kLogTarget, "milestone " + name + " sent");
    }
}

void first_launch_count(state::AppState& app) {
    auto s = app.settings();
    const bool test = is_test_copy();
    if (!s.privacy.first_ping_pending) {
        if (!test && drop_install_tag()) log::info(kLogTarget, "download code dropped (not a new install)");
        return;
    }
    if (!s.privacy.usage_counts || test) {
        if (!test && drop_install_tag()) log::info(kLogTarget, "download code deleted unsent (counts are off)");
        app.update_settings([](settings::Settings& w) { w.privacy.first_ping_pending = false; });
        return;
    }
    std::string query = ping_query(s);
    if (query.empty()) return;
    const Config cfg = config();
    std::string code = cfg.install_tag.empty() ? std::string() : read_download_code(cfg.install_tag);
    std::string url = cfg.first_launch_url + "?first=1&" + query;
    if (!code.empty()) url += "&dl=" + code;
    if (cfg.first_launch_url.empty() || !get_ok(url, cfg.timeout)) {
        log::info(kLogTarget, "first-launch count not sent; will try again");
        return;
    }
    app.update_settings([](settings::Settings& w) { w.privacy.first_ping_pending = false; });
    drop_install_tag();
    log::info(kLogTarget, std::string("first-launch count sent") + (code.empty() ? "" : " with a download code"));
}

bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lk(g_idle_m);
    return g_idle_cv.wait_for(lk, limit, [] { return g_background == 0; });
}

}  // namespace mondrel::counts
