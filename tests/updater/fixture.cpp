#include "updater/fixture.hpp"

namespace mondrel::updater::testing {

UpdaterFixture::UpdaterFixture() {
    testkit::write_text(program, "#!/bin/sh\necho old\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    app.state = &st;
    app.emit = [this](const std::string& name, const json::OJson& payload) {
        if (name != "update-status") return;
        std::lock_guard lk(m);
        events.push_back({json::write(payload), std::chrono::steady_clock::now()});
    };
    app.refresh_tray = [this] { ++tray; };
    app.data_dir = data.path();
    app.dictating = [this] { return dictating.load(); };
    app.notes_busy = [this] { return notes_busy.load(); };
    // The maker's site on "localhost", the mirrors on 127.0.0.1: one server, two host names.
    const std::string site = "https://localhost:" + std::to_string(server.port());
    app.endpoints = {site + endpoint_path(0), server.url(endpoint_path(1)), server.url(endpoint_path(2)),
                     server.url(endpoint_path(3))};
    app.usage_query = [](const settings::Settings&) { return std::string("v=0.7.8&ch=stable&os=linux"); };
    app.facility.pubkey = key.pub_base64;
    app.facility.running_version = "0.7.8";
    app.facility.ca_file = server.ca_file();
    app.hand_off = [this] {
        handoff::handing_off().store(true);
        ++hand_offs;
    };
    app.process = process;
    app.args = {"/old/path/mondrel", "--autostart", "two words"};
    app.program_file = [this] { return std::optional(program); };
    for (int i = 0; i < 4; ++i) fail(i, 500);
}

UpdaterFixture::~UpdaterFixture() {
    handoff::handing_off().store(false);
    handoff::exit_cancel().store(false);
}

std::string UpdaterFixture::endpoint_path(int i, const std::string& channel) {
    if (i == 0) return "/site/channels/" + channel + ".json";
    return "/mirror" + std::to_string(i) + "/main/channels/" + channel + ".json";
}

std::string UpdaterFixture::file_path(int i, const std::string& version) const {
    return "/files/" + std::to_string(i) + "/" + version;
}

void UpdaterFixture::offer(int i, const std::string& version, const std::string& bytes, const std::string& channel) {
    testnet::Route file;
    file.body = std::make_shared<std::string>(bytes);
    file.honour_range = true;
    server.route(file_path(i, version), file);
    server.route(endpoint_path(i, channel),
                 testnet::Route::text(feed(version, server.url(file_path(i, version)), key.sign(bytes))));
}

void UpdaterFixture::fail(int i, int status, const std::string& channel) {
    server.route(endpoint_path(i, channel), testnet::Route::text("no", status));
}

std::vector<std::string> UpdaterFixture::payloads() {
    std::lock_guard lk(m);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.payload);
    return out;
}

std::vector<std::string> UpdaterFixture::states() {
    std::vector<std::string> out;
    for (auto& p : payloads()) out.push_back((*json::parse(p))["state"].get<std::string>());
    return out;
}

}  // namespace mondrel::updater::testing
