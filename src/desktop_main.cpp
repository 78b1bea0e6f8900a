// The desktop module's entry, called by the executable once it has chosen desktop mode.
#include "core/log.hpp"
#include "lib/entry.hpp"

extern "C" __attribute__((visibility("default"))) int mondrel_desktop_main(int argc, char** argv) {
    const int code = mondrel::lib::run(argc, argv);
    mondrel::log::shutdown();
    return code;
}
