#include "platform_dialogs/file_dialogs.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace mondrel::platform {

std::shared_ptr<FileDialogs> make_gtk_dialogs(RunOnMain run_on_main);  // file_dialogs_gtk.cpp

const char* dialog_kind_name(DialogRequest::Kind k) {
    switch (k) {
        case DialogRequest::Kind::Save: return "save";
        case DialogRequest::Kind::Open: return "open";
        case DialogRequest::Kind::PickFolder: return "folder";
    }
    return "open";
}

namespace {

class NoDialogs final : public FileDialogs {
public:
    std::optional<std::string> ask(const DialogRequest&) override { return std::nullopt; }
};

class ScriptedDialogs final : public FileDialogs {
public:
    explicit ScriptedDialogs(std::string file) : file_(std::move(file)) {}

    std::optional<std::string> ask(const DialogRequest& r) override {
        std::lock_guard lk(m_);
        json::OJson line;
        line["kind"] = dialog_kind_name(r.kind);
        line["title"] = r.title;
        line["start_folder"] = r.start_folder;
        line["proposed_name"] = r.proposed_name;
        line["filters"] = json::OJson::array();
        for (const auto& f : r.filters) {
            json::OJson o;
            o["name"] = f.name;
            o["extensions"] = f.extensions;
            line["filters"].push_back(std::move(o));
        }
        append_line(json::write(line));
        const size_t i = next_++;
        auto text = fs::read_file(file_);
        if (!text) return std::nullopt;
        auto answers = json::parse(*text);
        if (!answers || !answers->is_array() || i >= answers->size()) return std::nullopt;
        const auto& a = (*answers)[i];
        if (!a.is_string()) return std::nullopt;
        return a.get<std::string>();
    }

private:
    void append_line(const std::string& text) {
        const std::string log_path = file_ + ".log";
        std::string all;
        if (auto old = fs::read_file(log_path)) all = std::move(*old);
        all += text;
        all += '\n';
        if (auto w = fs::write_atomic(log_path, all); !w)
            log::warn("mondrel_lib", "dialog log not written: " + w.error().message);
    }
    std::mutex m_;
    std::string file_;
    size_t next_ = 0;
};

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

std::shared_ptr<FileDialogs> make_scripted_dialogs(std::string answers_file) {
    return std::make_shared<ScriptedDialogs>(std::move(answers_file));
}

std::shared_ptr<FileDialogs> make_file_dialogs(RunOnMain run_on_main) {
    if (env_set("MONDREL_DATA_DIR") && env_set("MONDREL_FAKE_DIALOGS")) {
        log::warn("mondrel_lib", "MONDREL_FAKE_DIALOGS is set: dialogs answer from a file");
        return make_scripted_dialogs(std::getenv("MONDREL_FAKE_DIALOGS"));
    }
    const char* headless = std::getenv("MONDREL_HEADLESS");
    if ((headless && std::strcmp(headless, "1") == 0) || !env_set("DISPLAY")) return std::make_shared<NoDialogs>();
    return make_gtk_dialogs(std::move(run_on_main));
}

}  // namespace mondrel::platform
