#include "testkit/program.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.hpp"
#include "core/process.hpp"

namespace mondrel::testkit {

using namespace std::chrono_literals;

namespace {

void link_or_copy(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    stdfs::create_hard_link(from, to, ec);
    if (ec) stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing);
}

}  // namespace

PrivateProgram::PrivateProgram() {
    const stdfs::path built = mondrel_binary();
    exe_ = dir_ / built.filename();
    link_or_copy(built, exe_);
    link_or_copy(built.parent_path() / "mondrel-desktop.so", dir_ / "mondrel-desktop.so");
}

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

HeadlessProgram::HeadlessProgram(const stdfs::path& data, const stdfs::path& home, HeadlessOptions o)
    : data_(data.empty() && o.cwd ? *o.cwd : data) {
    proc::Options po;
    po.env_set = std::move(o.env);
    po.env_set["MONDREL_DATA_DIR"] = data.string();
    po.env_set["MONDREL_HEADLESS"] = "1";
    po.env_set["HOME"] = home.string();
    po.env_unset = std::move(o.unset);
    po.cwd = o.cwd;
    auto p = proc::spawn_detached({mondrel_binary().string()}, po);
    if (!p) {
        error_ = "the program did not start: " + p.error().message;
        return;
    }
    pid_ = *p;
    const stdfs::path file = data_ / "bridge.json";
    std::optional<json::Json> info;
    wait_for(
        [&] {
            auto parsed = json::parse(read_text(file));
            if (parsed && parsed->contains("url")) info = std::move(*parsed);
            return info.has_value();
        },
        o.bridge_limit);
    if (!info) {
        error_ = "no bridge.json within " + std::to_string(o.bridge_limit.count()) + " ms; log:\n" +
                 read_text(data_ / "logs" / "mondrel.log");
        return;
    }
    const std::string url = (*info)["url"];
    auth_ = {{(*info)["header"].get<std::string>(), (*info)["secret"].get<std::string>()}};
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    cli_->set_read_timeout(o.read_limit);
}

HeadlessProgram::~HeadlessProgram() {
    if (pid_ > 0) end();
}

HeadlessProgram::Reply HeadlessProgram::post(const std::string& command, const std::string& body,
                                             const httplib::Headers& extra) {
    if (!cli_) return {};
    httplib::Headers h = auth_;
    h.insert(extra.begin(), extra.end());
    auto r = cli_->Post("/ipc/" + command, h, body, "application/json");
    if (!r) return {};
    return {r->status, r->get_header_value("Content-Type"), r->body};
}

std::optional<int> HeadlessProgram::ended_within(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    auto status = wait_child(pid_, limit);
    pid_ = -1;
    return status;
}

bool HeadlessProgram::end(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    auto status = ended_within(limit);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

void HeadlessProgram::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace mondrel::testkit
