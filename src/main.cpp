#include "lib/entry.hpp"
#include "search/mcp.hpp"

int main(int argc, char** argv) {
    if (mondrel::lib::has_mcp_arg(argc, argv)) {
        mondrel::search::mcp::run(mondrel::lib::data_dir());
        return 0;
    }
    return mondrel::lib::run(argc, argv);
}
