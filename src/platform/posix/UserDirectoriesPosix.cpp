/*
 * Finds the XDG base and user directories from the environment and falls back to paths under the
 * home directory. The home directory comes from HOME, then the password database, then "/".
 */
#include "platform/UserDirectories.h"

#include <cstdlib>
#include <fstream>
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

// "XDG_DOWNLOAD_DIR" of "user-dirs.dirs": a quoted absolute path or one under "$HOME/".
std::filesystem::path downloads() {
    std::ifstream dirs(configHome() / "user-dirs.dirs");
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    for (std::string line; std::getline(dirs, line);) {
        // The size check requires a character after the opening quote, so a line ending in that
        // quote alone is not read as closed; XDG_DOWNLOAD_DIR="$HOME/Dl" gives "$HOME/Dl" and then
        // home()/"Dl".
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // 6 is the length of "$HOME/"; values of neither form are skipped, and later lines are
        // still tried.
        if (value.starts_with("$HOME/"))
            return home() / value.substr(6);
        if (value.starts_with("/"))
            return value;
    }
    return home() / "Downloads";
}

std::filesystem::path temporary() {
    if (const char* v = std::getenv("TMPDIR"); v && *v == '/')
        return v;
    return "/tmp";
}

} // namespace mirn::userdirs
