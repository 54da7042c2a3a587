#pragma once

#include "platform/Defaults.h"

#include <filesystem>
#include <map>
#include <memory>

namespace mirn {

// Preferences of one domain kept in one JSON file. Every change rewrites the whole file through a
// temporary file and a rename, so a crash leaves either the old or the new file, never a mix.
// Booleans, integers, doubles and strings are stored as the JSON kinds of the same name; data is
// an object {"$data": base64}.
class DefaultsFile final : public Defaults {
public:
    // The user's store of `domain`: $XDG_CONFIG_HOME/<domain>.json.
    static std::unique_ptr<DefaultsFile> standard(const std::string& domain);
    // A throw-away suite in the temporary directory, for self-tests; see removeSuite().
    static std::unique_ptr<DefaultsFile> privateSuite(const std::string& name);
    // A store on an explicit file.
    static std::unique_ptr<DefaultsFile> atPath(std::filesystem::path file);

    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;

    // Deletes the file and forgets every value.
    void removeSuite();
    const std::filesystem::path& file() const { return m_file; }

private:
    explicit DefaultsFile(std::filesystem::path file);
    void load();
    void save() const;

    std::filesystem::path m_file;
    std::map<std::string, DefaultsValue, std::less<>> m_values;
};

} // namespace mirn
