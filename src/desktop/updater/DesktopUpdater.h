#pragma once

#include <cstdint>
#include <filesystem>

namespace mirn {

// Replaces the application bundle from a prepared update. FIXME: installation arrives with the
// updater; until then every plan is refused with a failure status.
class DesktopUpdater {
public:
    static std::int32_t apply(const std::filesystem::path& plan,
                              const std::filesystem::path& updatesRoot);
};

} // namespace mirn
