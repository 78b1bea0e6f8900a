#include "commands/ui_font.hpp"

#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include "core/lock.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace mondrel::commands {

namespace {
PoisonMutex<std::map<std::string, std::string>>& fonts() {
    static PoisonMutex<std::map<std::string, std::string>> m("ui fonts");
    return m;
}

std::string cut(const std::string& s, size_t n) {
    std::u32string cps = text::decode(s);
    if (cps.size() > n) cps.resize(n);
    return text::encode(cps);
}
}  // namespace

void register_ui_font_command(Dispatcher& d) {
    d.set_handler("ui_font", [](Call&, const args::UiFont& a) -> Answer {
        const auto& [label, font] = a;
        if (auto g = fonts().lock()) (**g)[cut(label, 20)] = cut(font, 40);
        return Answer::null();
    });
}

std::map<std::string, std::string> ui_fonts() {
    auto g = fonts().lock();
    if (!g) return {};
    return **g;
}

}  // namespace mondrel::commands
