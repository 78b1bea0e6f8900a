#include "commands/search_cmds.hpp"

#include <algorithm>
#include <limits>

#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "core/try.hpp"
#include "search/query.hpp"

namespace mondrel::commands {

void register_search_commands(Dispatcher& d) {
    d.set_handler("search_query", [](Call& c, const args::SearchQuery& a) -> Answer {
        const auto& [query, filters, limit] = a;
        TRY_OK(c.guard());
        // Anything above the ceiling is cut to it by the search itself.
        const uint64_t wanted = limit.value_or(40);
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(wanted, std::numeric_limits<uint32_t>::max()));
        TRY(auto result, search::query::search(query, filters, n));
        return Answer::value_text(json::write(search::query::to_json(result)));
    });
}

}  // namespace mondrel::commands
