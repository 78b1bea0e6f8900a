#include "local_provider/download.hpp"

#include <sys/statvfs.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "local/digest.hpp"
#include "local/gpu/cards.hpp"
#include "local/gpu/runtime.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"
#include "stt/provider.hpp"

namespace mondrel::local::download {

namespace {

constexpr const char* kTarget = "mondrel_lib::local";
constexpr const char* kDownloadTarget = "mondrel_lib::local::download";
constexpr const char* kDamaged = "A downloaded file was damaged; try again";
constexpr const char* kCutShort = "The download was cut short; try again";
constexpr const char* kManifestUnsaved = "Couldn't write to the models folder";
constexpr size_t kPiece = 1 << 20;

struct Table {
    Table() {
        seams.free_space = free_space;
        seams.clock = &real_clock();
    }
    std::mutex m;
    std::condition_variable released;  // a claimed destination was let go
    std::map<std::string, Entry, std::less<>> entries;
    std::set<stdfs::path> claimed;
    Seams seams;
};

Table& table() {
    static Table* t = new Table();
    return *t;
}

Seams seams() {
    std::lock_guard lk(table().m);
    return table().seams;
}

// The service: one thread per running download, so that no download waits for another (nor
// for a speed test or a runtime install that runs on a download's thread). shutdown() stops
// and joins them.
struct Service {
    std::mutex m;
    std::unique_ptr<OwnedThreads> threads;
};

Service& service() {
    static Service* s = new Service();
    return *s;
}

void emit(const Seams& s, const std::string& key) {
    if (s.emit) s.emit(key);
}

bool is_regular(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_regular_file(stdfs::symlink_status(p, ec));
}

stdfs::path part_path(const stdfs::path& dest) {
    stdfs::path p = dest;
    p += ".part";
    return p;
}

bool is_base_url(const std::string& location) {
    return location.rfind("https://", 0) == 0 || location.rfind("http://", 0) == 0;
}

std::vector<FileSource> support_sources() {
    std::vector<FileSource> out;
    for (const auto& s : support_files()) out.push_back(FileSource{s.repo, s.revision, {s.file}});
    return out;
}

enum class Outcome { Ok, Cancelled, Failed };
struct Finish {
    Outcome outcome = Outcome::Ok;
    std::string message;
};
Finish failed(std::string m) { return Finish{Outcome::Failed, std::move(m)}; }

// Reports progress at most four times a second, and always the final report.
class Progress {
public:
    Progress(std::string key, Seams s) : key_(std::move(key)), s_(std::move(s)), last_(s_.clock->now()) {}
    void update(uint64_t done, uint64_t total) {
        {
            std::lock_guard lk(table().m);
            auto it = table().entries.find(key_);
            if (it != table().entries.end()) {
                it->second.done = done;
                it->second.total = total;
            }
        }
        const auto now = s_.clock->now();
        if (done != total && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        emit(s_, key_);
    }

private:
    std::string key_;
    Seams s_;
    Clock::SteadyPoint last_;
};

// Holds a destination for one job; a second download listing it waits.
class Claim {
public:
    Claim() = default;
    ~Claim() { release(); }
    // False when cancelled while waiting.
    bool take(const stdfs::path& dest, const std::atomic<bool>& cancel) {
        std::unique_lock lk(table().m);
        while (table().claimed.count(dest)) {
            if (cancel) return false;
            table().released.wait_for(lk, std::chrono::milliseconds(50));
        }
        table().claimed.insert(dest);
        dest_ = dest;
        return true;
    }
    void release() {
        if (dest_.empty()) return;
        {
            std::lock_guard lk(table().m);
            table().claimed.erase(dest_);
        }
        table().released.notify_all();
        dest_.clear();
    }

private:
    stdfs::path dest_;
};

std::string network_error(const net::HttpError& e, const std::string& url) {
    log::warn(kDownloadTarget, net::strip_url(e.message, url));
    return "No connection to the download server";
}

// One file: resume, receive, verify, rename. Adds to `done_before` on success.
Finish fetch_one(const net::Client& client, const Job& job, const std::atomic<bool>& cancel, Progress& progress,
                 uint64_t& done_before, uint64_t total, const Seams& s) {
    Claim claim;
    if (!claim.take(job.dest, cancel)) return Finish{Outcome::Cancelled, {}};
    if (is_regular(job.dest)) return {};  // another download put it in place meanwhile

    const uint64_t start_part = part_len(job.dest);
    const uint64_t size = job.file.size;
    std::error_code ec;
    stdfs::create_directories(job.dest.parent_path(), ec);
    if (ec) return failed("Couldn't create the models folder");
    const stdfs::path part = part_path(job.dest);
    uint64_t e = part_len(job.dest);
    if (e > size) {
        stdfs::remove(part, ec);
        e = 0;
    }
    auto hash = std::make_unique<Sha256>();
    if (e > 0) {
        std::FILE* f = std::fopen(part.c_str(), "rb");
        if (!f) return failed("Couldn't read the download");
        std::vector<char> buf(kPiece);
        uint64_t read = 0;
        while (read < e) {
            size_t n = std::fread(buf.data(), 1, buf.size(), f);
            if (n == 0) break;
            hash->update(buf.data(), n);
            read += n;
        }
        bool bad = std::ferror(f) != 0 || read != e;
        std::fclose(f);
        if (bad) return failed("Couldn't read the download");
    }

    if (e != size) {
        std::FILE* out = nullptr;
        uint64_t written = e;
        std::optional<uint16_t> bad_status;
        std::optional<std::string> write_error;
        bool cancelled = false, overrun = false;
        // The receiver runs on the network runtime, and a cancelled transfer is aborted there
        // later: it may call the receiver once more after this function has returned. So the
        // receiver owns its gate, and once the gate is closed it touches nothing else (the
        // variables it reaches by reference are gone by then).
        struct Gate {
            std::mutex m;
            bool closed = false;
        };
        auto gate = std::make_shared<Gate>();
        net::BodySink sink;
        sink.on_head = [&, gate](const net::ResponseHead& head) {
            std::lock_guard lk(gate->m);
            if (gate->closed) return false;
            if (head.status == 200 && e > 0) {
                hash = std::make_unique<Sha256>();  // the whole file comes again
                e = 0;
                written = 0;
            } else if (head.status != 200 && head.status != 206) {
                bad_status = head.status;
                return false;
            }
            out = std::fopen(part.c_str(), e > 0 ? "ab" : "wb");
            if (!out) {
                write_error = "Couldn't write to the models folder";
                return false;
            }
            return true;
        };
        sink.on_data = [&, gate](std::string_view chunk) {
            std::lock_guard lk(gate->m);
            if (gate->closed) return false;
            if (cancel) {
                cancelled = true;
                return false;
            }
            if (chunk.empty()) return true;
            if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
                write_error = "Couldn't write to the models folder (is the disk full?)";
                return false;
            }
            hash->update(chunk.data(), chunk.size());
            written += chunk.size();
            progress.update(done_before + written - start_part, total);
            if (written > size) {
                overrun = true;
                return false;
            }
            return true;
        };
        net::Request req = net::Request::get(job.url);
        if (e > 0) req.header("Range", "bytes=" + std::to_string(e) + "-");
        req.stall_timeout(s.stall).sink(std::move(sink));
        auto handle = net::shared_runtime().start(client.send(std::move(req)));
        std::optional<net::SendResult> result;
        while (!(result = handle.wait_for(std::chrono::milliseconds(100)))) {
            if (cancel) {
                handle.cancel();  // the runtime aborts the transfer soon after
                cancelled = true;
                break;
            }
        }
        {
            std::lock_guard lk(gate->m);
            gate->closed = true;
            if (out && std::fclose(out) != 0 && !write_error)
                write_error = "Couldn't write to the models folder (is the disk full?)";
            out = nullptr;
        }
        if (cancelled) return Finish{Outcome::Cancelled, {}};
        if (bad_status) return failed("The download server answered " + std::to_string(*bad_status));
        if (write_error) return failed(*write_error);
        if (overrun) {
            stdfs::remove(part, ec);
            return failed(kCutShort);
        }
        if (!*result) {
            if (result->error().is_timeout()) return failed("The download stalled; check your connection");
            return failed(network_error(result->error(), job.url));
        }
        if (written != size) return failed(kCutShort);
    }

    if (hash->hex() != job.file.sha256) {
        stdfs::remove(part, ec);
        log::warn(kDownloadTarget, "model file " + job.file.name + " failed its checksum");
        return failed(kDamaged);
    }
    if (auto r = fs::replace_durably(part, job.dest); !r) {
        log::warn(kDownloadTarget, "model file " + job.file.name + " not moved into place: " + r.error().message);
        return failed("Couldn't finish the download");
    }
    done_before += size - start_part;
    return {};
}

Finish fetch_all(const std::vector<Job>& list, const std::atomic<bool>& cancel, Progress& progress, const Seams& s) {
    net::ClientConfig cfg;  // connect 4 s, keep-alive 30 s, idle 300 s; no overall limit
    const net::Client client(cfg);
    uint64_t total = 0, done = 0;
    for (const auto& j : list) {
        total += j.file.size;
        done += is_regular(j.dest) ? j.file.size : part_len(j.dest);
    }
    progress.update(done, total);
    uint64_t done_before = done;
    for (const auto& j : list) {
        if (is_regular(j.dest)) continue;
        Finish f = fetch_one(client, j, cancel, progress, done_before, total, s);
        if (f.outcome != Outcome::Ok) return f;
    }
    progress.update(total, total);
    return {};
}

void remove_entry(const std::string& key) {
    std::lock_guard lk(table().m);
    table().entries.erase(key);
}

ModelManifest verified() { return ModelManifest{true, std::nullopt, std::nullopt, std::nullopt}; }

// Marks the downloaded folders as verified: for a model, the support folder once both support
// files are there, then the model's own folder; for the speaker model its folder. A manifest that
// can't be written leaves its folder counting as not downloaded, so the download has failed.
Status write_manifests(const std::string& key, Kind kind) {
    if (kind == Kind::Voice) return write_manifest(voice_dir(), verified());
    if (kind != Kind::Model && kind != Kind::CardBuild) return {};
    bool support_here = true;
    for (const auto& sf : support_files()) support_here = support_here && is_regular(support_dir() / sf.file.name);
    if (support_here) {
        ModelManifest m = read_manifest(support_dir());
        m.verified = true;
        if (auto w = write_manifest(support_dir(), m); !w) return w;
    }
    return write_manifest(kind == Kind::CardBuild ? gpu::variant_dir(key) : model_dir(key), verified());
}

// The work of one download, on its own thread of the service.
void run(const std::string& key, Kind kind, const std::vector<Job>& list, std::shared_ptr<std::atomic<bool>> cancel) {
    const Seams s = seams();
    const auto started = s.clock->now();
    Progress progress(key, s);
    Finish f = fetch_all(list, *cancel, progress, s);
    auto secs = [&] {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(s.clock->now() - started).count());
    };
    if (f.outcome == Outcome::Ok && (kind == Kind::Runtime || (kind == Kind::CardBuild && !gpu::runtime::check()))) {
        if (auto installed = gpu::runtime::finish_install(); !installed) f = failed(installed.error().message);
    }
    if (f.outcome == Outcome::Ok) {
        if (auto saved = write_manifests(key, kind); !saved) {
            log::warn(kTarget, key + ": the manifest was not saved: " + saved.error().message);
            f = failed(kManifestUnsaved);
        }
    }
    if (f.outcome == Outcome::Cancelled) {
        log::info(kTarget, key + ": download cancelled");
        remove_entry(key);
    } else if (f.outcome == Outcome::Failed) {
        log::warn(kTarget, key + ": download failed: " + f.message);
        std::lock_guard lk(table().m);
        auto it = table().entries.find(key);
        if (it != table().entries.end()) {
            it->second.running = false;
            it->second.testing = false;
            it->second.error = f.message;
        }
    } else if (kind == Kind::Model || kind == Kind::CardBuild) {
        log::info(kTarget, "model " + key + (kind == Kind::CardBuild ? " (graphics card build)" : "") +
                               ": downloaded and verified in " + secs() + " s");
        {
            std::lock_guard lk(table().m);
            auto it = table().entries.find(key);
            if (it != table().entries.end()) it->second.testing = true;
        }
        emit(s, key);
        if (s.speed_test) {
            if (auto t = s.speed_test(key); !t)
                log::warn(kTarget, "model " + key + ": speed test failed: " + t.error().message);
        }
        remove_entry(key);
    } else if (kind == Kind::Voice) {
        log::info(kTarget, "speaker model: downloaded and verified in " + secs() + " s");
        remove_entry(key);
    } else {
        log::info(kTarget, "graphics-card support: downloaded and verified in " + secs() + " s");
        remove_entry(key);
    }
    emit(s, key);
    if (kind == Kind::CardBuild || kind == Kind::Runtime) {
        for (const auto& m : catalogue())
            if (gpu::find_variant(m.id)) emit(s, m.id);
    }
}

}  // namespace

std::vector<Job> jobs(const std::vector<FileSource>& sources, const stdfs::path& folder) {
    const std::string hub = stt::endpoints().model_hub;
    std::vector<Job> out;
    for (const auto& src : sources) {
        for (const auto& f : src.files) {
            std::string url = is_base_url(src.location)
                                  ? src.location + "/" + f.name
                                  : hub + "/" + src.location + "/resolve/" + src.revision + "/" + f.name;
            out.push_back(Job{std::move(url), folder / f.name, f});
        }
    }
    return out;
}

std::vector<Job> runtime_jobs() {
    auto t = gpu::runtime::table();
    FileSource src{stt::endpoints().runtime_packages, t->version, {ModelFile{t->package, t->package_sha256, t->package_size}}};
    return jobs({src}, gpu::runtime_dir());
}

uint64_t part_len(const stdfs::path& dest) {
    std::error_code ec;
    auto n = stdfs::file_size(part_path(dest), ec);
    return ec ? 0 : n;
}

std::string amount(uint64_t bytes) {
    if (bytes < 1000000000ull) return std::to_string(bytes / 1000000) + " MB";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", double(bytes) / 1e9);
    return buf;
}

std::optional<uint64_t> free_space(const stdfs::path& folder) {
    stdfs::path p = folder;
    std::error_code ec;
    while (!p.empty() && !stdfs::exists(p, ec)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    struct statvfs st;
    if (p.empty() || ::statvfs(p.c_str(), &st) != 0) return std::nullopt;
    return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

Status spawn(const std::string& key, Kind kind, std::vector<Job> list, const std::string& label) {
    for (const auto& j : list) {
        if (!is_sha256_text(j.file.sha256))
            return err(label + " can't be downloaded in this version: its checksums are missing");
    }
    const Seams s = seams();
    uint64_t needed = kMargin;
    for (const auto& j : list) {
        if (is_regular(j.dest)) continue;
        const uint64_t part = part_len(j.dest);
        needed += part >= j.file.size ? 0 : j.file.size - part;
    }
    if (auto free = s.free_space(models_dir()); free && *free < needed)
        return err("Not enough free space: it needs " + amount(needed) + ", and " + amount(*free) + " is free");

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lk(table().m);
        auto it = table().entries.find(key);
        if (it != table().entries.end() && it->second.running) return {};
        Entry e;
        e.cancel = cancel;
        e.gpu = kind == Kind::CardBuild;
        table().entries.insert_or_assign(key, std::move(e));
    }
    emit(s, key);

    Service& svc = service();
    try {
        if (s.start_failure) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                     *s.start_failure);
        std::lock_guard lk(svc.m);
        if (!svc.threads) svc.threads = std::make_unique<OwnedThreads>();
        // A fresh owner is never stopping, so the start either runs the thread or throws.
        (void)svc.threads->start("qvr-model-download", [key, kind, list = std::move(list), cancel] {
            run(key, kind, list, cancel);
        });
    } catch (const std::exception& ex) {
        remove_entry(key);  // no work runs for it: a later start must not find it running
        return err(ex.what());
    }
    return {};
}

Status start_gpu(std::string_view id) {
    const ModelInfo* m = find_model(id);
    if (!m) return err("Unknown model");
    const GpuVariant* v = gpu::find_variant(id);
    if (!v) return err("This model has no graphics-card version");
    auto card = gpu::card_for_model(id);
    if (auto* p = std::get_if<gpu::GpuProblem>(&card)) return err(p->advice());
    std::vector<Job> list = jobs({FileSource{v->repo, v->revision, v->files}}, gpu::variant_dir(id));
    if (!gpu::runtime::check()) {
        auto r = runtime_jobs();
        list.insert(list.end(), r.begin(), r.end());
    }
    if (!support_ready()) {
        auto sj = jobs(support_sources(), support_dir());
        list.insert(list.end(), sj.begin(), sj.end());
    }
    return spawn(m->id, Kind::CardBuild, std::move(list), model_label(*m));
}

Status start(std::string_view id) {
    if (id == kVoiceKey) {
        FileSource src{stt::endpoints().voice_models, model_sources().voice_label, {model_sources().voice_model}};
        return spawn(kVoiceKey, Kind::Voice, jobs({src}, voice_dir()), "Speaker model");
    }
    const ModelInfo* m = find_model(id);
    if (!m) return err("Unknown model");
    if (m->needs_gpu) return start_gpu(id);
    std::vector<Job> list = jobs({FileSource{m->repo, m->revision, m->files}}, model_dir(id));
    if (!support_ready()) {
        auto sj = jobs(support_sources(), support_dir());
        list.insert(list.end(), sj.begin(), sj.end());
    }
    return spawn(m->id, Kind::Model, std::move(list), model_label(*m));
}

bool cancel(std::string_view key) {
    std::lock_guard lk(table().m);
    auto it = table().entries.find(key);
    if (it == table().entries.end()) return false;
    *it->second.cancel = true;
    return true;
}

void forget(std::string_view key) {
    std::lock_guard lk(table().m);
    auto it = table().entries.find(key);
    if (it != table().entries.end() && !it->second.running) table().entries.erase(it);
}

std::optional<Entry> entry(std::string_view key) {
    std::lock_guard lk(table().m);
    auto it = table().entries.find(key);
    if (it == table().entries.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> shutdown(std::chrono::milliseconds limit) {
    {
        std::lock_guard lk(table().m);
        for (auto& [k, e] : table().entries) *e.cancel = true;
    }
    std::unique_ptr<OwnedThreads> threads;
    {
        std::lock_guard lk(service().m);
        threads = std::move(service().threads);
    }
    if (!threads) return {};
    // A transfer sees the flag within 0.1 s; a speed test or a runtime install runs to its end.
    threads->request_stop();
    return threads->join_for(limit);
}

void set_seams(Seams s) {
    if (!s.free_space) s.free_space = free_space;
    if (!s.clock) s.clock = &real_clock();
    std::lock_guard lk(table().m);
    table().seams = std::move(s);
}

}  // namespace mondrel::local::download
