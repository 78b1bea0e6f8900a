#include <cstdio>
#include <cstdlib>

#include "core/fs.hpp"
#include "desktop_module.hpp"
#include "entry/entry.hpp"
#include "search/mcp.hpp"

int main(int argc, char** argv) {
    if (mondrel::lib::has_mcp_arg(argc, argv)) {
        mondrel::fs::use_private_modes();
        mondrel::search::mcp::run(mondrel::lib::data_dir());
        return 0;
    }
    // The desktop module closes its own log before it returns.
    const int code = mondrel::desktop_module::run(argc, argv);
    // The worker threads run until the very end; the process ends here without tearing down
    // shared objects under them. Everything worth keeping is already on disk.
    std::fflush(nullptr);
    std::_Exit(code);
}
