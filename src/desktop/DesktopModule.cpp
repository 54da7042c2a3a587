// The desktop module's entry point: the one symbol the executable looks up after loading it.
#include "BuildSettings.h"
#include "app/DesktopShell.h"
#include "desktop/web/DesktopWeb.h"

namespace {

std::unique_ptr<mirn::DesktopShell> createShell(const mirn::DesktopShellServices& services,
                                                std::shared_ptr<mirn::DesktopShellClient> client) {
    return std::make_unique<mirn::DesktopWeb>(services, std::move(client));
}

const mirn::DesktopModuleEntry entry{mirn::build::moduleStamp, createShell};

} // namespace

extern "C" __attribute__((visibility("default"))) const mirn::DesktopModuleEntry*
mirn_desktop_module() {
    return &entry;
}
