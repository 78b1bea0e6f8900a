#include "lib/autostart.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"

namespace mondrel::lib {

namespace stdfs = std::filesystem;

namespace {
constexpr const char* kTarget = "mondrel_lib";

stdfs::path config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    const char* home = std::getenv("HOME");
    if (home && *home) return stdfs::path(home) / ".config";
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return stdfs::path(pw->pw_dir) / ".config";
    return stdfs::path(".config");
}
}  // namespace

stdfs::path autostart_file() { return config_home() / "autostart" / "com.fenwarp.mondrel.desktop"; }

Result<std::string> autostart_entry(const std::string& exe) {
    std::string quoted;
    for (unsigned char c : exe) {
        if (c < 0x20 || c == 0x7f) return err("the program's path holds a control character");
        // Inside the quoted argument: a backslash before ", `, $ and \ ...
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += static_cast<char>(c);
    }
    // ... then the key's string escapes (\ doubled) and the field-code escape (% doubled).
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else value += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quevra Voice\n"
           "Exec=\"" + value + "\" --autostart\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void set_autostart(bool enabled, std::optional<std::string> exe) {
    if (std::getenv("MONDREL_DATA_DIR")) return;
    stdfs::path file = autostart_file();
    if (!enabled) {
        std::error_code ec;
        stdfs::remove(file, ec);
        return;
    }
    auto fail = [](const std::string& why) { log::warn(kTarget, "autostart enable: " + why); };
    if (!exe) {
        std::error_code ec;
        auto self = stdfs::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
        exe = self.string();
    }
    auto entry = autostart_entry(*exe);
    if (!entry) return fail(entry.error().message);
    std::error_code ec;
    stdfs::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    if (auto st = fs::write_atomic(file, *entry, ".tmp"); !st) fail(st.error().message);
}

}  // namespace mondrel::lib
