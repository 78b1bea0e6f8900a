// The desktop module's entry, called by the executable once it has chosen desktop mode.
#include "core/fs.hpp"
#include "core/log.hpp"
#include "entry/entry.hpp"

extern "C" __attribute__((visibility("default"))) int mondrel_desktop_main(int argc, char** argv) {
    const int code = mondrel::lib::run(argc, argv);
    // The module keeps its own copy of the list of this run's files (bridge.json): remove them here.
    mondrel::fs::remove_run_files();
    mondrel::log::shutdown();
    return code;
}
