#pragma once
// Which programs run, which of them record from a microphone, and which meeting application a
// program is. Linux: processes from /proc (the executable's file name, since `comm` is cut at
// 15 bytes); microphone users from the sound server's capture streams, monitors left out. Each
// stream becomes an entry keyed like a desktop program's microphone record:
// "NonPackaged\" followed by the executable's full path with every "/" written as "#".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pulse_backend.hpp"

namespace mondrel::platform {

struct ProcessEntry {
    uint32_t pid = 0;
    std::string exe;  // the executable's file name, lower-cased ("zoom")
};

// Every process whose executable can be read; processes that vanish mid-scan or hide their
// executable are left out. Never fails: an unreadable folder gives an empty list.
std::vector<ProcessEntry> running_processes(const std::filesystem::path& proc_root = "/proc");

// The meeting application kinds, in the order their tables are tried.
enum class AppKind { Teams, Cliq, Zoom, Webex, Slack, Discord, Browser, Other };
const char* app_kind_name(AppKind k);   // "teams", ..., "other"
const char* app_kind_label(AppKind k);  // "Teams", "Zoho Cliq", ..., "Other app"

// One program's use of the microphone.
struct ConsentEntry {
    std::string path;         // "NonPackaged\#usr#bin#parec"
    bool in_use = false;      // recording now (the stream is not paused)
    uint64_t last_start = 0;  // grows with each new capture stream
};

// The capture streams of programs as entries, in the server's order. No sound server, or a
// stream whose program can't be told, gives fewer entries, never an error.
std::vector<ConsentEntry> consent_entries(AudioBackend& backend, const std::filesystem::path& proc_root = "/proc");

// (path, in use now) of every entry, in order.
std::vector<std::pair<std::string, bool>> mic_in_use();
std::vector<std::pair<std::string, bool>> mic_in_use(AudioBackend& backend,
                                                     const std::filesystem::path& proc_root = "/proc");

// Which meeting application a program path or name belongs to; none when it is none of them.
// `extra` are further executables the user counts as a meeting application ("other").
std::optional<AppKind> meeting_app_kind(std::string_view name, const std::vector<std::string>& extra);

struct MeetingAppUse {
    AppKind kind = AppKind::Other;
    uint64_t last_start = 0;
    bool operator==(const MeetingAppUse&) const = default;
};

// The meeting applications that record from a microphone now and are running: one use per kind
// with the newest start, Teams first, the others in the order first met.
std::vector<MeetingAppUse> mic_users(const std::vector<std::string>& extra);
std::vector<MeetingAppUse> mic_users(const std::vector<std::string>& extra, AudioBackend& backend,
                                     const std::filesystem::path& proc_root = "/proc");

}  // namespace mondrel::platform
