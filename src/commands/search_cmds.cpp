#include "commands/search_cmds.hpp"

#include <algorithm>
#include <limits>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "search/query.hpp"

namespace mondrel::commands {

void register_search_commands(Dispatcher& d) {
    d.set_handler("search_query", [](Call& c) {
        auto query = c.text("query");
        if (!query) return Answer::error(query.error().message);
        auto filters_arg = c.json_arg("filters");
        if (!filters_arg) return Answer::error(filters_arg.error().message);
        auto filters = search::query::filters_from_json(*filters_arg);
        if (!filters) return Answer::error(c.arg_error("filters", filters.error().message).message);
        auto limit = c.opt_u64("limit");
        if (!limit) return Answer::error(limit.error().message);
        if (auto g = c.guard(); !g) return Answer::error(g.error().message);
        // Anything above the ceiling is cut to it by the search itself.
        const uint64_t wanted = limit->value_or(40);
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(wanted, std::numeric_limits<uint32_t>::max()));
        auto result = search::query::search(*query, *filters, n);
        if (!result) return Answer::error(result.error().message);
        return Answer::value_text(json::write(search::query::to_json(*result)));
    });
}

}  // namespace mondrel::commands
