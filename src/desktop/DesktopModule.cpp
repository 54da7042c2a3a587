// The desktop module's entry point: the one symbol the executable looks up after loading it.
#include "BuildSettings.h"
#include "DesktopAssembly.h"
#include "DesktopSelfTests.h"
#include "platform/Bundle.h"

namespace {

// Uses the executable's main bundle for both the shell and its window environment, so the window's
// data, caches and web process extension come from that bundle.
std::unique_ptr<mirn::DesktopShell> createShell(const mirn::DesktopShellServices& services,
                                                std::shared_ptr<mirn::DesktopShellClient> client) {
    const auto& bundle = mirn::Bundle::main();
    return mirn::assembleDesktopShell(services, std::move(client), bundle,
                                      mirn::windowEnvironment(services.mainQueue, bundle));
}

// Pairs the module's build stamp with the shell factory and the three self-tests; it lives for the
// whole time the module is loaded, so handing out its address is enough.
const mirn::DesktopModuleEntry entry{mirn::build::moduleStamp, createShell, mirn::probeDesktopPage,
                                     mirn::checkDesktopWindow, mirn::checkPlaybackSave};

} // namespace

// The C linkage keeps the symbol name unmangled, and default visibility exports it even when the
// module is built with hidden symbols, so the executable can look it up by this plain name.
extern "C" __attribute__((visibility("default"))) const mirn::DesktopModuleEntry*
mirn_desktop_module() {
    return &entry;
}
