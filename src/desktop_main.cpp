// The desktop module's entry, called by the executable once it has chosen desktop mode.
#include <unistd.h>

#include <cstdio>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "entry/entry.hpp"
#include "lib/stop.hpp"

extern "C" __attribute__((visibility("default"))) int mondrel_desktop_main(int argc, char** argv) {
    const int code = mondrel::lib::run(argc, argv);
    // The module keeps its own copy of the list of this run's files (bridge.json): remove them here.
    mondrel::fs::remove_run_files();
    mondrel::log::shutdown();
    if (mondrel::lib::left_behind().load()) {
        // A stop step overran and its thread still runs: the process ends here, without running
        // the destructors of shared objects under it. Everything worth keeping is on disk.
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
