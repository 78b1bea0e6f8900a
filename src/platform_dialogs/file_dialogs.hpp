#pragma once
// The file dialogs the commands show: save, open and pick a folder. Each call blocks its caller
// (a task's worker thread, never the window thread) until the user has answered.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mondrel::platform {

struct DialogFilter {
    std::string name;                     // "Text"
    std::vector<std::string> extensions;  // without the dot: "txt"
};

struct DialogRequest {
    enum class Kind { Save, Open, PickFolder };
    Kind kind = Kind::Open;
    std::string title;
    std::string start_folder;   // empty: the toolkit's default
    std::string proposed_name;  // save only
    std::vector<DialogFilter> filters;
};

// "save", "open" or "folder".
const char* dialog_kind_name(DialogRequest::Kind k);

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen path, or none when the user cancelled. An answer that is not a local file comes
    // back as its URI (it does not start with "/").
    virtual std::optional<std::string> ask(const DialogRequest& r) = 0;
};

// Whether a dialog's answer is a local path (anything else comes back as its URI).
inline bool is_local_answer(const std::string& answer) { return !answer.empty() && answer[0] == '/'; }

// Posts work to the window thread; false when that loop has ended.
using RunOnMain = std::function<bool(std::function<void()>)>;

// The dialogs of the running program: in a test copy (MONDREL_DATA_DIR set) with
// MONDREL_FAKE_DIALOGS naming a JSON file, the scripted answers of that file; otherwise without
// a display or in a headless run, none (every request answers as a cancel); else the toolkit's
// dialogs, shown on the window thread through `run_on_main`.
std::shared_ptr<FileDialogs> make_file_dialogs(RunOnMain run_on_main);

// Answers from a JSON file holding an array whose items (a path, or null for a cancel) are used
// in order, one per request; once they run out, requests answer as a cancel. The file is read
// again at each request. Each request is appended as one JSON line (kind, title, start_folder,
// proposed_name, filters) to the file's name + ".log".
std::shared_ptr<FileDialogs> make_scripted_dialogs(std::string answers_file);

}  // namespace mondrel::platform
