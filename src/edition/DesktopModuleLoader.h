#pragma once

#include "app/DesktopShell.h"

#include <filesystem>
#include <string>

namespace mirn {

// The desktop module as loaded for this process: its entry, or why it cannot be used.
struct DesktopModule {
    const DesktopModuleEntry* entry = nullptr;
    // A user-visible sentence naming the missing or broken part; empty when `entry` is set.
    std::string problem;

    // Opens `file` (RTLD_NOW | RTLD_LOCAL), looks up the entry point and checks that the module
    // comes from this build. A module that loaded is never unloaded: threads of the libraries it
    // brings may outlive the shell.
    static DesktopModule load(const std::filesystem::path& file);

    // The shell factory over `services`. Only with an entry.
    DesktopShellFactory factory(DesktopShellServices services) const;
};

} // namespace mirn
