/*
 * Checks the running GLib and sets G_SLICE only when it is absent, then replaces the process image
 * through /proc/self/exe with the same argv.
 */
#include "platform/glib/GLibSlices.h"

#include <cstdlib>
#include <glib.h>
#include <unistd.h>

namespace mirn {

void takeGLibSlicesFromMalloc(char** argv) {
    if (glib_check_version(2, 76, 0) == nullptr || std::getenv("G_SLICE"))
        return;
    if (setenv("G_SLICE", "always-malloc", 1) != 0)
        return;
    execv("/proc/self/exe", argv);
}

} // namespace mirn
