#include "platform/UserDirectories.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace mirn::userdirs {

namespace {
std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// Relative values are invalid by the XDG rules and are ignored.
std::filesystem::path fromEnvironment(const char* name, const char* fallbackUnderHome) {
    if (const char* v = std::getenv(name); v && *v == '/')
        return v;
    return home() / fallbackUnderHome;
}
} // namespace

std::filesystem::path configHome() {
    return fromEnvironment("XDG_CONFIG_HOME", ".config");
}
std::filesystem::path dataHome() {
    return fromEnvironment("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path cacheHome() {
    return fromEnvironment("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path temporary() {
    if (const char* v = std::getenv("TMPDIR"); v && *v == '/')
        return v;
    return "/tmp";
}

} // namespace mirn::userdirs
