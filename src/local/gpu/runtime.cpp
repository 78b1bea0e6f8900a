#include "local/gpu/runtime.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/fs.hpp"
#include "core/installed.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "local/digest.hpp"
#include "local/gpu/ort_api.hpp"
#include "local/models.hpp"

namespace mondrel::local::gpu::runtime {

namespace {

constexpr const char* kTarget = "mondrel_lib::local::gpu::runtime";
constexpr const char* kNotDownloaded = "Graphics-card support isn't downloaded";
constexpr const char* kDamaged = "A downloaded file was damaged; try again";
constexpr size_t kPiece = 1 << 20;

// The runtime this build can fetch for Linux: ONNX Runtime's own release, repacked as a ZIP,
// with its package and members as the model sources give them. Until a release fills in their
// digests the check stays false and the download is refused. No card provider: sessions run on
// the processor.
std::shared_ptr<const Table> builtin_table() {
    const ModelSources& src = model_sources();
    auto t = std::make_shared<Table>();
    t->package = src.runtime_package.name;
    t->package_size = src.runtime_package.size;
    t->package_sha256 = src.runtime_package.sha256;
    t->version = src.runtime_version;
    for (const auto& m : src.runtime_members) t->members.push_back({m.archive_path, m.name, m.size, m.sha256});
    t->libraries = {"libonnxruntime.so"};
    return t;
}

struct TableCell {
    std::mutex m;
    std::shared_ptr<const Table> t = builtin_table();
};

TableCell& table_cell() {
    static TableCell c;
    return c;
}

RuntimeSlot& slot_cell() { return Installed<RuntimeSlot>::get(); }

void close_libraries(std::vector<void*>& libs) {
    for (auto it = libs.rbegin(); it != libs.rend(); ++it) dlclose(*it);
    libs.clear();
}

bool regular_file_of_size(const stdfs::path& p, uint64_t size) {
    std::error_code ec;
    if (!stdfs::is_regular_file(p, ec)) return false;  // follows a link
    auto n = stdfs::file_size(p, ec);
    return !ec && n == size;
}

std::string zip_text(zip_t* za) { return zip_strerror(za); }

// One member into "{file}.part", checked, then flushed to disk and renamed; the detail of a
// failure, else "".
std::string extract_member(zip_t* za, const Member& m, const stdfs::path& folder, std::vector<char>& buf) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(za, m.archive_path.c_str(), 0, &st) != 0) return zip_text(za);
    zip_file_t* zf = zip_fopen(za, m.archive_path.c_str(), 0);
    if (!zf) return zip_text(za);
    struct Closer {
        zip_file_t* f;
        ~Closer() { zip_fclose(f); }
    } closer{zf};
    if (!(st.valid & ZIP_STAT_SIZE) || st.size != m.size)
        return "size " + std::to_string(st.size) + " is not " + std::to_string(m.size);

    const stdfs::path part = folder / (m.file + ".part");
    std::FILE* out = std::fopen(part.c_str(), "wb");
    if (!out) return fs::os_error_text(errno);
    Sha256 h;
    uint64_t count = 0;
    std::string detail;
    while (count <= m.size) {
        zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
        if (n < 0) {
            detail = zip_file_strerror(zf);
            break;
        }
        if (n == 0) break;
        count += uint64_t(n);
        h.update(buf.data(), size_t(n));
        if (std::fwrite(buf.data(), 1, size_t(n), out) != size_t(n)) {
            detail = fs::os_error_text(errno);
            break;
        }
    }
    if (std::fclose(out) != 0 && detail.empty()) detail = fs::os_error_text(errno);
    if (!detail.empty()) return detail;  // the .part stays for a look
    if (count != m.size || h.hex() != m.sha256) {
        std::error_code ec;
        stdfs::remove(part, ec);
        return "checksum";
    }
    if (auto r = fs::replace_durably(part, folder / m.file); !r) return r.error().message;
    return {};
}

}  // namespace

std::shared_ptr<const Table> table() {
    std::lock_guard lk(table_cell().m);
    return table_cell().t;
}

void set_table(std::shared_ptr<const Table> t) {
    std::lock_guard lk(table_cell().m);
    table_cell().t = t ? std::move(t) : builtin_table();
}

bool has_digests(const Table& t) {
    if (!is_sha256_text(t.package_sha256)) return false;
    for (const auto& m : t.members)
        if (!is_sha256_text(m.sha256)) return false;
    return true;
}

stdfs::path package_path() { return gpu::runtime_dir() / table()->package; }

bool check() {
    auto t = table();
    if (!has_digests(*t)) return false;  // nothing could have been verified
    const stdfs::path folder = gpu::runtime_dir();
    RuntimeManifest m = read_runtime_manifest(folder);
    if (!m.verified || m.version != t->version) return false;
    for (const auto& member : t->members)
        if (!regular_file_of_size(folder / member.file, member.size)) return false;
    return true;
}

std::optional<std::string> status_text(const OrtApiSlots* api, OrtStatus* st) {
    if (!st) return std::nullopt;
    const char* msg = call<slot::GetErrorMessage>(api)(st);
    std::string text = text::to_utf8_lossy(msg ? msg : "");
    call<slot::ReleaseStatus>(api)(st);
    return text;
}

Runtime::~Runtime() {
    if (env_) call<slot::ReleaseEnv>(api_)(env_);
    close_libraries(libraries_);
}

Result<void*> load_library(const stdfs::path& folder, const std::string& name) {
    const stdfs::path p = folder / name;
    std::error_code ec;
    if (!stdfs::is_regular_file(p, ec)) return err(name + " is missing");
    dlerror();
    void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        return err(name + " didn't load (" + (why ? why : "unknown error") + ")");
    }
    return h;
}

Result<RuntimePtr> load_from(const stdfs::path& folder, const Table& t) {
    if (t.libraries.empty()) return err(kNotDownloaded);
    std::vector<void*> libs;
    for (const auto& name : t.libraries) {
        auto h = load_library(folder, name);
        if (!h) {
            close_libraries(libs);
            return h.error();
        }
        libs.push_back(*h);
    }
    auto fail = [&libs](std::string text) -> Error {
        close_libraries(libs);
        return err(std::move(text));
    };
    using GetBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetBase>(dlsym(libs.back(), "OrtGetApiBase"));
    if (!get_base) return fail(t.libraries.back() + " isn't an ONNX Runtime");
    const OrtApiBase* base = get_base();
    if (!base) return fail("The graphics-card runtime didn't start");
    const OrtApiSlots* api = base->GetApi(kApiVersion);
    if (!api) return fail("The graphics-card runtime is too old");
    const char* v = base->GetVersionString();
    OrtEnvHandle* env = nullptr;
    if (auto e = status_text(api, call<slot::CreateEnv>(api)(kLogError, "quevravoice", &env)))
        return fail("The graphics-card runtime didn't start (" + *e + ")");

    RuntimePtr rt(new Runtime());
    rt->libraries_ = std::move(libs);
    rt->version_ = text::to_utf8_lossy(v ? v : "");
    rt->api_ = api;
    rt->env_ = env;
    rt->card_provider_ = t.card_provider;
    rt->card_option_key_ = t.card_option_key;
    return rt;
}

Result<RuntimePtr> load() {
    RuntimeSlot& c = slot_cell();
    std::lock_guard lk(c.m);
    if (c.held) return c.held;
    if (!check()) return err(kNotDownloaded);
    auto rt = load_from(gpu::runtime_dir(), *table());
    if (!rt) return rt.error();
    log::info(kTarget, "graphics runtime: ONNX Runtime " + (*rt)->version() + " loaded");
    c.held = *rt;
    return c.held;
}

std::optional<std::string> loaded_version() {
    RuntimeSlot& c = slot_cell();
    std::lock_guard lk(c.m);
    if (!c.held) return std::nullopt;
    return c.held->version();
}

bool take_out() {
    RuntimeSlot& c = slot_cell();
    RuntimePtr released;  // let go after the lock
    std::lock_guard lk(c.m);
    if (!c.held) return true;
    if (c.held.use_count() > 1) return false;
    released = std::move(c.held);
    return true;
}

Status extract(const stdfs::path& package, const stdfs::path& folder) {
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err("Couldn't read the download");
    ::close(fd);
    int ze = 0;
    zip_t* za = zip_open(package.c_str(), ZIP_RDONLY, &ze);
    if (!za) return err(kDamaged);
    struct Archive {
        zip_t* za;
        ~Archive() { zip_discard(za); }
    } archive{za};

    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec || !stdfs::is_directory(folder)) return err("Couldn't create the folder");

    auto t = table();
    std::vector<char> buf(kPiece);
    for (const auto& m : t->members) {
        std::string detail = extract_member(za, m, folder, buf);
        if (!detail.empty()) {
            log::warn(kTarget, "graphics runtime: " + m.file + " failed: " + detail);
            return err(kDamaged);
        }
    }
    return {};
}

Status finish_install() {
    const stdfs::path folder = gpu::runtime_dir();
    const stdfs::path package = package_path();
    Status s = extract(package, folder);
    std::error_code ec;
    stdfs::remove(package, ec);
    if (!s) return s;
    if (!write_runtime_manifest(folder, RuntimeManifest{true, table()->version}))
        return err("Couldn't save the graphics-card support");
    return {};
}

}  // namespace mondrel::local::gpu::runtime
