#pragma once

#include "platform/Json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirn {

// An application bundle directory: <name>.app/Contents/{Info.plist, MacOS/, Resources/,
// Frameworks/}. A program outside any bundle gets its own directory with an empty Info
// dictionary.
class Bundle {
public:
    // The bundle of the running executable, found from /proc/self/exe.
    static const Bundle& main();
    // The bundle that holds `executable`.
    static Bundle containing(const std::filesystem::path& executable);
    // The bundle rooted at `directory`.
    static Bundle at(std::filesystem::path directory);

    const std::filesystem::path& url() const { return m_url; }
    const Json& info() const { return m_info; }
    std::optional<std::string> identifier() const;
    bool isApplicationBundle() const { return m_isApplication; }

    std::filesystem::path resourcesDirectory() const;
    std::filesystem::path privateFrameworksDirectory() const;
    // "<Resources>/<subdirectory>/<name>.<extension>" when that file exists.
    std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension,
                                                  std::string_view subdirectory = {}) const;

private:
    Bundle(std::filesystem::path url, Json info, bool isApplication);

    std::filesystem::path m_url;
    Json m_info;
    bool m_isApplication;
};

// The edition flag: true only when the Info dictionary holds the boolean true under
// "MirnDesktopApp".
bool infoSelectsDesktopEdition(const Json& info);

} // namespace mirn
