#pragma once
// The updater facility: the release feed of one endpoint, the verified download of a release,
// and replacing the program file with it. Requests go through the shared HTTP client, https
// only, each with the updater's time limit.
//
// The feed is a JSON document {"version", "notes", "pub_date", "platforms": {"linux-x86_64":
// {"url", "signature"}}}; the signature is the Base64 of a minisign signature file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "net/error.hpp"
#include "net/http.hpp"
#include "net/op.hpp"

namespace mondrel::net {
class Runtime;
}

namespace mondrel::updater {

inline constexpr const char* kPlatform = "linux-x86_64";

// A release as the feed offers it.
struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;        // https address of the program file
    std::string signature;  // Base64 of its .minisig file
};

struct FacilityConfig {
    std::string pubkey;                         // Base64 of the release key's file
    std::string running_version;                // offers must be newer than this
    std::chrono::milliseconds timeout{30000};   // per request
    std::string ca_file;                        // tests' loopback certificate; empty: the system's store
    std::shared_ptr<std::atomic<bool>> cancel;  // set: a download in progress stops
};

// What a request's failure says, in the words the error sentences look for ("dns", "connect",
// "timed out").
std::string transport_text(const net::HttpError& e);

// Reads a feed document: the release, or the reason it is unusable.
Result<Release> parse_release(std::string_view body);

// The updater of one endpoint.
class Endpoint {
public:
    // Fails for an address that is not https.
    static Result<Endpoint> build(std::string url, FacilityConfig cfg);
    // Asks the endpoint: none when it offers nothing newer than the running version.
    net::Op<Result<std::optional<Release>>> check() const;
    const std::string& url() const { return url_; }

private:
    Endpoint(std::string url, FacilityConfig cfg) : url_(std::move(url)), cfg_(std::move(cfg)) {}
    std::string url_;
    FacilityConfig cfg_;
};

// Called for every piece of the body: its length and the announced size of the whole file
// (none when the server announced none or not as a plain number). A resumed download first
// reports the bytes already saved as one piece.
using ChunkFn = std::function<void(uint64_t len, std::optional<uint64_t> total)>;

// Downloads the release into `part` (created 0600; a partial file is resumed with Range when
// the server answers 206 with the matching Content-Range, else written from the start), then
// checks the whole file against the release's signature and the configured key. A file that
// fails the check is deleted. Blocks on `rt` (never call it from a network worker).
Status download(net::Runtime& rt, const Release& r, const std::filesystem::path& part, const FacilityConfig& cfg,
                const ChunkFn& on_chunk);

// The program file an install replaces: $APPIMAGE when set, else the resolved /proc/self/exe.
std::optional<std::filesystem::path> program_file();
// Why this file can't be replaced by an update (not a regular file, a folder that can't be
// written), or none.
std::optional<std::string> not_replaceable(const std::filesystem::path& program);
// Puts the bytes of `source` beside `target` (mode 0755), flushes them, renames them over the
// target and flushes the folder.
Status replace_program(const std::filesystem::path& target, const std::filesystem::path& source);

// Starting and ending processes for the install; tests put in a fake.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Starts `program` with `args` (args[0] stands for the program) in a session of its own
    // and does not wait for it; the error text when it can't be started.
    virtual Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
    // Ends this process with `code`: the real one does not return.
    virtual void exit(int code) = 0;
};
std::shared_ptr<ProcessControl> real_process_control();

}  // namespace mondrel::updater
