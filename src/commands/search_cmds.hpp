#pragma once
// The search screen's keyword search command.
namespace mondrel::commands {

class Dispatcher;

// search_query: {query, filters, limit?} -> {"hits": [...], "ms": n}.
void register_search_commands(Dispatcher& d);

}  // namespace mondrel::commands
