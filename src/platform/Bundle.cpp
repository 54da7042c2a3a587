/*
 * Finds the running program's bundle and reads its Info.plist into a Json dictionary. main walks
 * up from /proc/self/exe, containing recognises the .../Contents/MacOS layout, and the directory
 * accessors depend on whether a bundle was found. A plist that is missing, unparsable or not a
 * dictionary becomes an empty object, so lookups simply answer nothing.
 */
#include "platform/Bundle.h"

#include "platform/PropertyList.h"

#include <fstream>
#include <sstream>

namespace mirn {

namespace fs = std::filesystem;

namespace {
Json readInfo(const fs::path& plistFile) {
    std::ifstream in(plistFile, std::ios::binary);
    if (!in)
        return Json::object();
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = plist::parse(text.str());
    // A parse failure or a non-dictionary top level both give an empty object.
    return parsed && parsed->is_object() ? *parsed : Json::object();
}
} // namespace

Bundle::Bundle(fs::path url, Json info, bool isApplication)
    : m_url(std::move(url)), m_info(std::move(info)), m_isApplication(isApplication) {}

const Bundle& Bundle::main() {
    // Computed once on first call. If the link cannot be read, a fixed name in the current
    // directory stands for the executable, so the current directory becomes the bundle.
    static const Bundle bundle = [] {
        std::error_code error;
        auto executable = fs::read_symlink("/proc/self/exe", error);
        return containing(error ? fs::current_path() / "MirnAudioHelper" : executable);
    }();
    return bundle;
}

Bundle Bundle::containing(const fs::path& executable) {
    auto macos = executable.parent_path();
    auto contents = macos.parent_path();
    // Example: /opt/X.app/Contents/MacOS/prog gives the bundle /opt/X.app. Any other layout gives
    // the executable's directory, with empty info and no application flag.
    if (macos.filename() == "MacOS" && contents.filename() == "Contents")
        return at(contents.parent_path());
    return Bundle(macos, Json::object(), false);
}

Bundle Bundle::at(fs::path directory) {
    auto info = readInfo(directory / "Contents" / "Info.plist");
    return Bundle(std::move(directory), std::move(info), true);
}

std::optional<std::string> Bundle::identifier() const {
    return json::string(m_info, "CFBundleIdentifier");
}

fs::path Bundle::resourcesDirectory() const {
    // Outside an application bundle, resources and frameworks both resolve to that one directory.
    return m_isApplication ? m_url / "Contents" / "Resources" : m_url;
}

fs::path Bundle::privateFrameworksDirectory() const {
    return m_isApplication ? m_url / "Contents" / "Frameworks" : m_url;
}

std::optional<fs::path> Bundle::resource(std::string_view name, std::string_view extension,
                                         std::string_view subdirectory) const {
    auto file = resourcesDirectory();
    if (!subdirectory.empty())
        file /= subdirectory;
    // An empty extension adds no dot.
    file /= std::string(name) + (extension.empty() ? "" : "." + std::string(extension));
    std::error_code error;
    // A filesystem error, a directory or a missing file all give nothing.
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

bool infoSelectsDesktopEdition(const Json& info) {
    // An absent or non-boolean key counts as false.
    return json::boolean(info, "MirnDesktopApp").value_or(false);
}

} // namespace mirn
