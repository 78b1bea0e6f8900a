// settings.json: migration of older files, parsing, saving with a last-good copy, and the
// start-up load with its recovery from a damaged file.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "core/text.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "notices/notices.hpp"
#include "settings/codec.hpp"

namespace mondrel::settings {

namespace stdfs = std::filesystem;

void upgrade_builtin_rules(Settings& s);  // templates.cpp

namespace {

constexpr const char* kLogTarget = "mondrel_lib::settings";

// The stored schema: a non-negative integer written without a fraction or exponent, else 0.
uint64_t stored_schema(const Json& v) {
    auto it = v.find("schema");
    if (it == v.end()) return 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer()) {
        int64_t i = it->get<int64_t>();
        return i < 0 ? 0 : static_cast<uint64_t>(i);
    }
    return 0;
}

// The object under a top-level key, created empty when missing; nullptr when the key holds
// something other than an object (then nothing is set inside it).
Json* section(Json& v, const char* key) {
    if (!v.contains(key)) v[key] = Json::object();
    Json& s = v[key];
    return s.is_object() ? &s : nullptr;
}

// Folders whose settings.json could not be read nor moved aside in this run: the file may
// still hold the user's settings, so no save may replace it.
std::mutex g_guard_mutex;
std::set<std::string>& guarded_dirs() {
    static std::set<std::string> dirs;
    return dirs;
}
std::string dir_key(const stdfs::path& dir) {
    std::error_code ec;
    auto abs = stdfs::absolute(dir, ec);
    return (ec ? dir : abs).lexically_normal().string();
}
void guard_dir(const stdfs::path& dir) {
    std::lock_guard lk(g_guard_mutex);
    guarded_dirs().insert(dir_key(dir));
}
bool is_guarded(const stdfs::path& dir) {
    std::lock_guard lk(g_guard_mutex);
    return guarded_dirs().count(dir_key(dir)) > 0;
}

}  // namespace

Json migrate(Json v) {
    if (!v.is_object()) return v;
    const uint64_t s = stored_schema(v);
    auto set_schema = [&](uint32_t n) { v["schema"] = n; };

    if (s == 0) set_schema(1);
    if (s < 2) {
        if (Json* d = section(v, "dictation")) {
            (*d)["hands_free"] = "key";
            auto hk = d->find("hotkey");
            bool same = hk != d->end() && hk->is_string() &&
                        text::ascii_iequals(hk->get_ref<const std::string&>(), "Ctrl+Shift+Space");
            (*d)["hands_free_hotkey"] = same ? Json(nullptr) : Json("Ctrl+Shift+Space");
        }
        set_schema(2);
    }
    if (s < 3) {
        if (!v.contains("recordings")) v["recordings"] = Json{{"save", false}, {"notice_pending", true}};
        set_schema(3);
    }
    if (s <= 3) set_schema(4);
    if (s <= 4) set_schema(5);
    if (s <= 5) set_schema(6);
    if (s <= 6) {
        if (Json* n = section(v, "notes")) (*n)["engine_check_pending"] = true;
        set_schema(7);
    }
    if (s <= 7) {
        if (Json* n = section(v, "notes")) {
            if (!n->contains("ended_countdown_secs")) (*n)["ended_countdown_secs"] = 10;
            if (!n->contains("split_on_title")) (*n)["split_on_title"] = "log";
        }
        set_schema(8);
    }
    return v;
}

Result<Settings> parse(std::string_view bytes) {
    auto tree = json::parse(bytes, json::Duplicates::LastWins);
    if (!tree) return Error(tree.error().message);
    Json v = migrate(std::move(*tree));
    auto s = Settings::from_value(v);
    if (!s) return s;
    // Repairs of templates read from a file (never of the front end's copy).
    upgrade_builtin_rules(*s);
    search::templates::complete_and_repair(s->search.templates);
    return s;
}

Status save(const stdfs::path& dir, const Settings& s) {
    if (is_guarded(dir))
        return Error("settings.json could not be read and was left as it is; settings are not saved until the program restarts");
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return Error(fs::os_error_text(ec.value()));

    const stdfs::path file = dir / kFileName;
    // The last good copy is written beside itself and renamed over, as settings.json is: a save
    // cut short (a full disk, a crash) must not leave the copy half written, for it is what the
    // next start falls back on when settings.json is damaged.
    if (auto cur = fs::read_file(file); cur && parse(*cur)) (void)fs::write_atomic(dir / kBakName, *cur);

    return fs::write_atomic_via(file, dir / kTmpName, s.to_json(2));
}

Settings load(const stdfs::path& dir) { return load(dir, real_clock()); }

Settings load(const stdfs::path& dir, Clock& clock) {
    const stdfs::path file = dir / kFileName;
    auto bytes = fs::read_file(file);
    std::string problem;
    bool unreadable = false;
    if (!bytes) {
        // Only a missing file is a first start; any other read failure may hide the user's
        // settings and is handled as a damaged file.
        if (bytes.error().code == ENOENT) {
            Settings d = Settings::defaults();
            d.privacy.first_ping_pending = true;
            return d;
        }
        problem = bytes.error().message;
        unreadable = true;
    } else {
        auto parsed = parse(*bytes);
        if (parsed) {
            parsed->schema = kSchema;
            return std::move(parsed).value();
        }
        problem = parsed.error().message;
    }

    log::warn(kLogTarget, "settings.json unreadable (" + problem + "); recovering");

    int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
    if (secs < 0) secs = 0;
    const stdfs::path bad = dir / (std::string(kBadPrefix) + std::to_string(secs));
    if (std::rename(file.c_str(), bad.c_str()) != 0 && unreadable) guard_dir(dir);

    if (auto bak = fs::read_file(dir / kBakName)) {
        if (auto restored = parse(*bak)) {
            log::info(kLogTarget, "settings restored from the last good copy");
            lib::queue_notice("Settings were damaged; restored the last good copy");
            restored->schema = kSchema;
            (void)save(dir, *restored);
            return std::move(restored).value();
        }
    }
    lib::queue_notice("Settings were damaged and reset; the old file is kept beside them");
    return Settings::defaults();
}

}  // namespace mondrel::settings
