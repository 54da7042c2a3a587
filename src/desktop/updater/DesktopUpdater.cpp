#include "desktop/updater/DesktopUpdater.h"

#include <cstdio>

namespace mirn {

std::int32_t DesktopUpdater::apply(const std::filesystem::path& plan,
                                   const std::filesystem::path&) {
    std::fprintf(stderr, "MirnAudioHelper: cannot apply %s: this build installs no updates\n",
                 plan.c_str());
    return 1;
}

} // namespace mirn
