#pragma once
// Meeting names from the titles of a meeting app's windows, and the log of every naming or
// splitting decision (logs/meeting-titles.jsonl in the data folder, at most 200 lines).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "platform/meeting_apps.hpp"
#include "platform/x11_windows.hpp"

namespace mondrel::notes {

// One top-level window of a meeting app.
struct AppWindow {
    std::string title;
    bool visible = false;
    bool operator==(const AppWindow&) const = default;
};

namespace meeting_title {

// A name found in a window: the window's whole title and the meeting name taken from it.
struct Chosen {
    std::string raw;
    std::string name;
    bool operator==(const Chosen&) const = default;
};

// The log keeps this many lines, the newest last.
inline constexpr size_t kLogLines = 200;

// The windows with a title of the app's running processes, in the server's order. The "other"
// kind has no windows. No display: empty.
std::vector<AppWindow> enum_windows(platform::AppKind app);
// The same from given processes and windows.
std::vector<AppWindow> windows_of(platform::AppKind app, const std::vector<platform::ProcessEntry>& processes,
                                  const std::vector<platform::X11Window>& windows);

// The meeting name in the app's visible windows: the first accepted one, unless a later one
// begins with "Meeting with " or "Call with " and the first does not. Titles that are only app
// pages, generic words, meeting codes, phone numbers or the user's own name give none.
std::optional<Chosen> from_windows(platform::AppKind app, const std::vector<AppWindow>& windows,
                                   std::string_view user);
// The Teams title rule ("Weekly sync | Microsoft Teams" gives "Weekly sync").
std::optional<std::string> teams_filter(std::string_view title);

// Adds one decision to the log under the data folder (the spool root's parent); never fails: an
// unreadable log is replaced by the new line alone and a failed write is dropped.
void log(const std::filesystem::path& spool_root, int64_t note_id, platform::AppKind app,
         const std::vector<AppWindow>& windows, const std::optional<Chosen>& chosen, std::string_view mode,
         std::string_view event, bool user_named, Clock& clock = real_clock());

}  // namespace meeting_title
}  // namespace mondrel::notes
