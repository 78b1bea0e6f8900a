#include "search/mcp.hpp"

#include <iostream>
#include <string>

namespace mondrel::search::mcp {

void run(const std::filesystem::path&) {
    // The protocol is not served yet: read until standard input ends, write nothing.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

}  // namespace mondrel::search::mcp
