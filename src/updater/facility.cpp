#include "updater/facility.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "net/runtime.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace mondrel::updater {

namespace stdfs = std::filesystem;

namespace {

// A feed document is a few hundred bytes; anything this large is not one.
constexpr size_t kFeedLimit = 1 << 20;

net::Client client_for(const FacilityConfig& cfg) {
    net::ClientConfig cc;
    cc.https_only = true;
    cc.ca_file = cfg.ca_file;
    return net::Client(std::move(cc));
}

bool is_https(std::string_view url) { return text::to_lower(url.substr(0, 8)) == "https://"; }

// Version texts name files under the data folder: letters, digits and ".-+_" only, not
// starting with a dot.
bool usable_version(std::string_view v) {
    if (v.empty() || v.size() > 64 || v.front() == '.') return false;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '+' || c == '_'))
            return false;
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

Status fsync_folder(const stdfs::path& dir) {
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0 || ::fsync(d.fd) != 0) return fs::os_error(errno, "flushing " + dir.string() + " failed: ");
    return {};
}

// "bytes A-B/C" → A and C (C none for "*").
struct ContentRange {
    uint64_t first = 0;
    std::optional<uint64_t> size;
};
std::optional<ContentRange> parse_content_range(std::string_view v) {
    if (!text::starts_with(v, "bytes ")) return std::nullopt;
    v.remove_prefix(6);
    const size_t dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    auto first = text::parse_decimal(v.substr(0, dash), false);
    auto last = text::parse_decimal(v.substr(dash + 1, slash - dash - 1), false);
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange r{*first, std::nullopt};
    if (v.substr(slash + 1) != "*") {
        auto size = text::parse_decimal(v.substr(slash + 1), false);
        if (!size || *size <= *last) return std::nullopt;
        r.size = size;
    }
    return r;
}

// One download attempt's shared state (the body arrives on a network worker).
struct Transfer {
    int fd = -1;
    uint64_t offset = 0;  // bytes saved before this reply
    bool ranged = false;  // a Range header went out
    // Filled from the reply.
    uint16_t status = 0;
    bool range_mismatch = false;
    std::optional<uint64_t> announced;  // this reply's Content-Length
    std::optional<uint64_t> total;      // the whole file's size, when known
    uint64_t received = 0;
    std::string failure;
    const ChunkFn* on_chunk = nullptr;
};

}  // namespace

std::string transport_text(const net::HttpError& e) {
    const std::string lower = text::to_lower(e.message);
    if (e.is_timeout() && lower.find("timed out") == std::string::npos) return "request timed out: " + e.message;
    if (lower.find("resolve") != std::string::npos) return "dns error: " + e.message;
    return e.message;
}

Result<Release> parse_release(std::string_view body) {
    if (!text::is_utf8(body)) return Error("the release JSON is not valid: it is not UTF-8 text");
    auto doc = json::parse(body);
    if (!doc) return Error("the release JSON is not valid: " + doc.error().message);
    const json::Json& j = *doc;
    if (!j.is_object()) return Error("the release JSON is not valid: not an object");
    auto text_field = [](const json::Json& o, const char* k) -> std::optional<std::string> {
        auto it = o.find(k);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Release r;
    auto version = text_field(j, "version");
    if (!version || version->empty()) return Error("the release JSON has no version");
    if (!usable_version(*version)) return Error("the release JSON's version is not a plain version text");
    r.version = *version;
    r.notes = text_field(j, "notes").value_or("");
    r.pub_date = text_field(j, "pub_date").value_or("");
    auto platforms = j.find("platforms");
    if (platforms == j.end() || !platforms->is_object() || !platforms->contains(kPlatform) ||
        !(*platforms)[kPlatform].is_object())
        return Error(std::string("the release JSON has no ") + kPlatform + " platform");
    const json::Json& p = (*platforms)[kPlatform];
    auto url = text_field(p, "url");
    auto sig = text_field(p, "signature");
    if (!url || url->empty()) return Error(std::string("the release JSON's ") + kPlatform + " entry has no url");
    if (!sig || sig->empty()) return Error(std::string("the release JSON's ") + kPlatform + " entry has no signature");
    if (!is_https(*url)) return Error("the release's download address is not https");
    r.url = *url;
    r.signature = *sig;
    return r;
}

Result<Endpoint> Endpoint::build(std::string url, FacilityConfig cfg) {
    if (!is_https(url)) return Error("update endpoints must be https addresses: " + url);
    return Endpoint(std::move(url), std::move(cfg));
}

net::Op<Result<std::optional<Release>>> Endpoint::check() const {
    auto body = std::make_shared<std::string>();
    auto too_big = std::make_shared<bool>(false);
    net::BodySink sink;
    sink.on_data = [body, too_big](std::string_view piece) {
        if (body->size() + piece.size() > kFeedLimit) {
            *too_big = true;
            return false;
        }
        body->append(piece);
        return true;
    };
    net::Request req = net::Request::get(url_)
                           .header("Accept", "application/json")
                           .timeout(cfg_.timeout)
                           .follow_redirects(false)
                           .sink(std::move(sink));
    const std::string running = cfg_.running_version;
    return client_for(cfg_).send(std::move(req)).then(
        [body, too_big, running](net::SendResult r) -> Result<std::optional<Release>> {
            if (*too_big) return Error("the release JSON is larger than 1 MiB");
            if (!r) return Error(transport_text(r.error()));
            if (r->status == 404) return Error("Could not fetch a valid release JSON from the remote (status 404)");
            if (r->status < 200 || r->status > 299)
                return Error("the release feed answered with status " + std::to_string(r->status));
            TRY(auto rel, parse_release(*body));
            if (parse_version(running) < parse_version(rel.version)) return std::optional<Release>(std::move(rel));
            return std::optional<Release>();
        });
}

Status download(net::Runtime& rt, const Release& r, const stdfs::path& part, const FacilityConfig& cfg,
                const ChunkFn& on_chunk) {
    std::error_code ec;
    if (stdfs::create_directories(part.parent_path(), ec))
        stdfs::permissions(part.parent_path(), stdfs::perms::owner_all, ec);
    if (ec) return Error("creating " + part.parent_path().string() + " failed: " + ec.message());
    Fd file{::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0) return fs::os_error(errno, "opening " + part.string() + " failed: ");
    struct stat st {};
    if (::fchmod(file.fd, 0600) != 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Error("the partial download " + part.string() + " is not a plain file");
    uint64_t saved = uint64_t(st.st_size);

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto t = std::make_shared<Transfer>();
        t->fd = file.fd;
        t->offset = saved;
        t->ranged = saved > 0;
        t->on_chunk = &on_chunk;
        net::BodySink sink;
        sink.on_head = [t](const net::ResponseHead& h) {
            t->status = h.status;
            if (h.status < 200 || h.status > 299) return false;
            if (auto cl = h.header("Content-Length")) t->announced = text::parse_decimal(text::trim(*cl), false);
            if (h.status == 206 && t->ranged) {
                auto range = h.header("Content-Range");
                auto cr = range ? parse_content_range(*range) : std::nullopt;
                if (!cr || cr->first != t->offset) {
                    t->range_mismatch = true;
                    return false;
                }
                t->total = cr->size ? cr->size : (t->announced ? std::optional(t->offset + *t->announced) : std::nullopt);
            } else {
                if (h.status == 206) {  // a part we did not ask for
                    t->range_mismatch = true;
                    return false;
                }
                // The whole file again: start over.
                t->offset = 0;
                if (::ftruncate(t->fd, 0) != 0) {
                    t->failure = "emptying the partial download failed: " + fs::os_error_text(errno);
                    return false;
                }
                t->total = t->announced;
            }
            if (::lseek(t->fd, off_t(t->offset), SEEK_SET) < 0) {
                t->failure = "seeking in the partial download failed: " + fs::os_error_text(errno);
                return false;
            }
            if (t->offset > 0 && *t->on_chunk) (*t->on_chunk)(t->offset, t->total);
            return true;
        };
        sink.on_data = [t, cancel = cfg.cancel](std::string_view piece) {
            if (cancel && cancel->load()) {
                t->failure = "the download was stopped";
                return false;
            }
            if (t->announced && t->received + piece.size() > *t->announced) {
                t->failure = "the download is longer than its announced size";
                return false;
            }
            if (!write_all(t->fd, piece.data(), piece.size())) {
                t->failure = "writing the download failed: " + fs::os_error_text(errno);
                return false;
            }
            t->received += piece.size();
            if (*t->on_chunk) (*t->on_chunk)(piece.size(), t->total);
            return true;
        };
        net::Request req = net::Request::get(r.url).follow_redirects(false).sink(std::move(sink));
        // The limit is on silence, not on the whole transfer: a large file on a slow line still
        // arrives, and a broken one resumes at the next check.
        req.stall_timeout(std::chrono::duration_cast<std::chrono::seconds>(cfg.timeout));
        if (t->ranged) req.header("Range", "bytes=" + std::to_string(saved) + "-");
        auto sent = rt.block_on(client_for(cfg).send(std::move(req)));
        if (t->range_mismatch || (t->ranged && t->status == 416)) {
            // The saved part is of no use with this server: start again from nothing.
            if (::ftruncate(file.fd, 0) != 0) return fs::os_error(errno, "emptying the partial download failed: ");
            saved = 0;
            continue;
        }
        if (t->status != 0 && (t->status < 200 || t->status > 299))
            return Error("Download request failed with status: " + std::to_string(t->status));
        if (!t->failure.empty()) return Error(t->failure);
        if (!sent) return Error(transport_text(sent.error()));
        if (t->announced && t->received != *t->announced) return Error("the download ended before its announced size");
        if (::fsync(file.fd) != 0) return fs::os_error(errno, "flushing the download failed: ");
        ::close(file.fd);
        file.fd = -1;
        if (auto v = minisign::verify(part, r.signature, cfg.pubkey); !v) {
            stdfs::remove(part, ec);
            return v.error();
        }
        return {};
    }
    return Error("the server's partial replies do not match the saved download");
}

std::optional<stdfs::path> program_file() {
    if (const char* app = std::getenv("APPIMAGE"); app && *app) return stdfs::path(app);
    std::error_code ec;
    std::string exe = stdfs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return std::nullopt;
    // Once an install has renamed the new file over it, the running one reads "<path> (deleted)";
    // the path is the program file all the same.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        exe.resize(exe.size() - kDeleted.size());
    return stdfs::path(exe);
}

std::optional<std::string> not_replaceable(const stdfs::path& program) {
    struct stat st {};
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return program.string() + " is not a regular file";
    const stdfs::path dir = program.parent_path().empty() ? stdfs::path(".") : program.parent_path();
    if (::access(dir.c_str(), W_OK) != 0) return dir.string() + " can't be written";
    return std::nullopt;
}

Status replace_program(const stdfs::path& target, const stdfs::path& source) {
    const stdfs::path dir = target.parent_path().empty() ? stdfs::path(".") : target.parent_path();
    const stdfs::path tmp = dir / ("." + target.filename().string() + ".update");
    Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return fs::os_error(errno, "reading the update failed: ");
    ::unlink(tmp.c_str());
    Fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755)};
    if (out.fd < 0) return fs::os_error(errno, "writing " + tmp.string() + " failed: ");
    auto fail = [&](const std::string& what) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fs::os_error(e, what);
    };
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("reading the update failed: ");
        }
        if (n == 0) break;
        if (!write_all(out.fd, buf.data(), size_t(n))) return fail("writing " + tmp.string() + " failed: ");
    }
    if (::fchmod(out.fd, 0755) != 0 || ::fsync(out.fd) != 0) return fail("writing " + tmp.string() + " failed: ");
    ::close(out.fd);
    out.fd = -1;
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("replacing " + target.string() + " failed: ");
    return fsync_folder(dir);
}

namespace {

class RealProcessControl final : public ProcessControl {
public:
    Status start_detached(const stdfs::path& program, const std::vector<std::string>& args) override {
        std::vector<std::string> argv{program.string()};
        if (args.size() > 1) argv.insert(argv.end(), args.begin() + 1, args.end());
        proc::Options o;
        o.capture_output = false;
        o.new_session = true;
        TRY_OK(proc::spawn_detached(argv, o));
        return {};
    }
    void exit(int code) override {
        log::shutdown();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
};

}  // namespace

std::shared_ptr<ProcessControl> real_process_control() { return std::make_shared<RealProcessControl>(); }

}  // namespace mondrel::updater
