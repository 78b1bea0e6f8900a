#include <pthread.h>
#include <signal.h>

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
    // A signal that ends the program waits, pending, until the desktop module takes it: during
    // the module's load it would otherwise end the process before anything is stopped.
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // The desktop module stops its parts in order and closes its own log before it returns.
    return mondrel::desktop_module::run(argc, argv);
}
