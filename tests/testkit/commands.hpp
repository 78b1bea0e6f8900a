#pragma once
// Commands a test writes for itself run under the name of a command of the table with the same
// kind and guard: the dispatcher only knows the table, so the test borrows a name and replaces
// its body.
#include <set>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace mondrel::testkit {

class CommandBorrower {
public:
    // `calls` names the table's own commands the test calls, which are never borrowed.
    CommandBorrower(commands::Dispatcher& d, std::set<std::string, std::less<>> calls = {})
        : d_(d), taken_(std::move(calls)) {}

    // The name of a command of `kind` and `guard` not used by this test yet, now running `h`.
    std::string operator()(commands::Kind kind, commands::Guard guard, commands::Handler h) {
        for (const auto& c : commands::all_commands()) {
            if (c.kind != kind || c.guard != guard || taken_.contains(c.name)) continue;
            std::string name(c.name);
            taken_.insert(name);
            d_.set_handler(name, std::move(h));
            return name;
        }
        return {};  // none left: the test's call then answers "not found"
    }

private:
    commands::Dispatcher& d_;
    std::set<std::string, std::less<>> taken_;
};

}  // namespace mondrel::testkit
