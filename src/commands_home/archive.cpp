#include "commands_home/archive.hpp"

#include <zip.h>

#include <cerrno>
#include <system_error>

#include "commands/dictionary_text.hpp"
#include "commands/dispatcher.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/zip.hpp"
#include "notes/engine.hpp"
#include "notes/export/brand.hpp"
#include "notes/store.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

namespace {

constexpr const char* kTarget = "mondrel_lib::commands_home";
constexpr const char* kNotLocal = "Not a local file";
// An exported archive holds settings, the dictionary and a few logos: far below this. The size is
// told by the opened file before anything is read.
constexpr uint64_t kMaxArchive = 512ull << 20;
constexpr const char* kArchiveTooLarge = "The archive is larger than 512 MiB; nothing was imported";
constexpr const char* kUnreadable = "Settings in the export are unreadable: ";
const std::vector<platform::DialogFilter> kZipFilter = {{"Zip", {"zip"}}};

namespace stdfs = std::filesystem;

std::string zip_error_text(zip_error_t* e) { return zip_error_strerror(e); }

// An archive opened read-only over bytes the caller keeps alive.
struct Reader {
    zip_t* za = nullptr;
    ~Reader() {
        if (za) zip_discard(za);
    }
    static std::unique_ptr<Reader> open(std::string_view bytes) {
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
        if (!src) {
            zip_error_fini(&err);
            return nullptr;
        }
        zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
        zip_error_fini(&err);
        if (!za) {
            zip_source_free(src);
            return nullptr;
        }
        auto r = std::make_unique<Reader>();
        r->za = za;
        return r;
    }
};

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

enum class ReadFail { Open, Read, TooLarge };
struct EntryError {
    ReadFail kind;
    std::string message;
};

// Reads an entry while counting its inflated bytes: past `cap` it stops, whatever the archive
// declares.
Result<std::string, EntryError> read_entry(zip_t* za, zip_uint64_t index, uint64_t cap) {
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za, index, 0));
    if (!f) return EntryError{ReadFail::Open, zip_error_text(zip_get_error(za))};
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
        if (n < 0) return EntryError{ReadFail::Read, zip_error_text(zip_file_get_error(f.get()))};
        if (n == 0) break;
        if (out.size() + static_cast<uint64_t>(n) > cap) return EntryError{ReadFail::TooLarge, ""};
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The parts of an entry name between its slashes.
std::vector<std::string_view> name_parts(std::string_view name) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        out.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

bool name_part(std::string_view p) {
    if (p.empty() || p.front() == '.') return false;
    for (unsigned char ch : p)
        if (!(std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') || ch >= 0x80) return false;
    return true;
}

void keep_local_fields(settings::Settings& s, const settings::Settings& cur) {
    s.schema = cur.schema;
    s.audio.input_device = cur.audio.input_device;
    s.notes.folder = cur.notes.folder;
    s.notes.mic_device = cur.notes.mic_device;
    s.notes.system_device = cur.notes.system_device;
    s.notes.bar_positions = cur.notes.bar_positions;
    s.notes.live_geometry = cur.notes.live_geometry;
    s.recordings.folder = cur.recordings.folder;
    s.onboarding.step = cur.onboarding.step;
    s.onboarding.completed = cur.onboarding.completed;
    s.updates.last_checked = cur.updates.last_checked;
    s.updates.channel = cur.updates.channel;
    s.updates.channel_chosen = cur.updates.channel_chosen;
    s.updates.auto_restart_when_idle = cur.updates.auto_restart_when_idle;
    s.voices.consent_at = cur.voices.consent_at;
    s.voices.enabled = cur.voices.enabled;
    s.privacy.install_id = cur.privacy.install_id;
    s.privacy.first_ping_pending = cur.privacy.first_ping_pending;
    s.privacy.milestones_sent = cur.privacy.milestones_sent;
    s.privacy.milestones_pending = cur.privacy.milestones_pending;
    s.privacy.milestones_seeded = cur.privacy.milestones_seeded;
}

std::vector<std::string> tag_names(state::AppState& app) {
    std::vector<std::string> out;
    auto ne = app.notes_engine();
    if (!ne || !(*ne)->core) return out;
    for (auto& [name, count] : notes::tag_counts(*(*ne)->core)) out.push_back(name);
    return out;
}

}  // namespace

namespace archive {

bool logo_entry_name(std::string_view name) {
    auto parts = name_parts(name);
    if (parts.size() != 3 || parts[0] != "templates") return false;
    if (!name_part(parts[1]) || !name_part(parts[2])) return false;
    return parts[2].size() > 3 && text::starts_with(parts[2], "logo");
}

Result<std::string> build(const settings::Settings& s, const std::vector<std::string>& tags, const stdfs::path& data_dir) {
    settings::Settings blank = s;
    blank.privacy.install_id.clear();
    blank.privacy.first_ping_pending = false;
    blank.privacy.milestones_sent.clear();
    blank.privacy.milestones_pending.clear();
    blank.privacy.milestones_seeded = false;

    zip::Entries entries;
    entries.add("settings.json", blank.to_json(2));
    entries.add("dictionary.txt", dictionary_text(s.dictionary));
    auto tree = json::parse_ordered(s.to_json());
    json::OJson templates = tree ? (*tree)["notes"]["templates"] : json::OJson::array();
    entries.add("templates.json", templates.dump(2));
    entries.add("tags.json", json::OJson(tags).dump(2));
    for (const auto& t : s.notes.templates) {
        const stdfs::path folder = notes::brand::brand_dir(data_dir, t.id);
        std::error_code ec;
        stdfs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != stdfs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            if (name.size() < 4 || !text::starts_with(name, "logo")) continue;
            auto bytes = fs::read_file(it->path());
            if (!bytes) continue;
            entries.add("templates/" + folder.filename().string() + "/" + name, std::move(*bytes));
        }
    }

    return zip::write(entries.list());
}

Result<settings::Settings> read_settings(std::string_view bytes, const settings::Settings& current) {
    auto r = Reader::open(bytes);
    if (!r) return Error(kNotAnExport);
    zip_int64_t idx = zip_name_locate(r->za, "settings.json", 0);
    if (idx < 0) return Error(kNotAnExport);
    auto text = read_entry(r->za, static_cast<zip_uint64_t>(idx), kSettingsCap);
    if (!text) {
        switch (text.error().kind) {
            case ReadFail::Open: return Error(kNotAnExport);
            case ReadFail::TooLarge: return Error(kSettingsTooLarge);
            case ReadFail::Read: return Error(text.error().message);
        }
    }
    if (!text::is_utf8(*text)) return Error("stream did not contain valid UTF-8");
    if (auto tree = json::parse(*text, json::Duplicates::LastWins); !tree) return Error(tree.error().message);
    auto s = settings::parse(*text);
    if (!s) return Error(kUnreadable + s.error().message);
    keep_local_fields(*s, current);
    return *s;
}

Status restore_logos(std::string_view bytes, const stdfs::path& data_dir) {
    auto r = Reader::open(bytes);
    if (!r) return Error(kNotAnExport);
    const zip_int64_t count = zip_get_num_entries(r->za, 0);
    uint64_t written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(r->za, index, 0);
        if (!raw || !logo_entry_name(raw)) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(r->za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kLogoCap) continue;
        auto data = read_entry(r->za, index, kLogoCap);
        if (!data) {
            if (data.error().kind == ReadFail::TooLarge) continue;
            return Error(data.error().message);
        }
        if (written + data->size() > kLogosTotalCap) return Error("template logos exceed 64 MB in total");
        auto parts = name_parts(raw);
        const stdfs::path folder = data_dir / "templates" / std::string(parts[1]);
        std::error_code ec;
        stdfs::create_directories(folder, ec);
        if (ec) return Error(fs::os_error_text(ec.value()));
        if (auto w = fs::write_atomic(folder / std::string(parts[2]), *data); !w) return w;
        written += data->size();
    }
    return {};
}

}  // namespace archive

void register_archive_commands(Dispatcher& d, std::shared_ptr<platform::FileDialogs> dialogs) {
    d.set_handler("account_export", [dialogs](Call& c) -> Answer {
        TRY(auto st, c.state());
        platform::DialogRequest r;
        r.kind = platform::DialogRequest::Kind::Save;
        r.title = "Export Quevra Voice settings";
        r.proposed_name = "Quevra Voice settings.zip";
        r.filters = kZipFilter;
        auto path = dialogs ? dialogs->ask(r) : std::nullopt;
        if (!path) return Answer::value(json::Json(false));
        if (path->empty() || (*path)[0] != '/') return Answer::error(kNotLocal);
        const std::vector<std::string> tags = tag_names(*st);
        TRY(auto bytes, archive::build(st->settings(), tags, st->data_dir()));
        if (auto w = fs::write_atomic(*path, bytes); !w) return Answer::error("Couldn't save the file: " + w.error().message);
        log::info(kTarget, "settings exported");
        return Answer::value(json::Json(true));
    });

    d.set_handler("account_import", [dialogs](Call& c) -> Answer {
        TRY(auto st, c.state());
        platform::DialogRequest r;
        r.kind = platform::DialogRequest::Kind::Open;
        r.title = "Import Quevra Voice settings";
        r.filters = kZipFilter;
        auto path = dialogs ? dialogs->ask(r) : std::nullopt;
        if (!path) return Answer::null();
        if (path->empty() || (*path)[0] != '/') return Answer::error(kNotLocal);
        auto bytes = fs::read_file_at_most(*path, kMaxArchive);
        if (!bytes && bytes.error().code == EFBIG) return Answer::error(kArchiveTooLarge);
        if (!bytes) return Answer::error("Couldn't read the file: " + bytes.error().message);
        const settings::Settings before = st->settings();
        auto imported = archive::read_settings(*bytes, before);
        if (!imported) return Answer::error(imported.error().message);
        if (auto s = archive::restore_logos(*bytes, st->data_dir()); !s)
            log::warn(kTarget, "settings import: template logos skipped: " + s.error().message);
        const settings::Settings after = c.env().change_settings(*st, [&](settings::Settings& s) { s = *imported; });
        log::info(kTarget, "settings imported");
        return Answer::value_text(after.to_json());
    });
}

}  // namespace mondrel::commands
