/*
 * Keeps one domain's preferences in memory as a map that is loaded once from a JSON file at
 * construction and written back whole after each set or remove. load decodes each top-level member
 * and skips kinds it cannot hold. save encodes every value and swaps a finished temporary file in
 * by rename. Reads never touch the disk, and removeSuite deletes the file without writing
 * anything.
 */
#include "platform/posix/DefaultsFile.h"

#include "platform/Base64.h"
#include "platform/Json.h"
#include "platform/UserDirectories.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace mirn {

namespace {
constexpr const char* dataKey = "$data";

Json encode(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            // Data alone needs a wrapper object, because a bare JSON string already means a string
            // value.
            if constexpr (std::is_same_v<T, Data>)
                return Json{{dataKey, base64::encode(v)}};
            else
                return Json(v);
        },
        value);
}

std::optional<DefaultsValue> decode(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    // The JSON library counts unsigned numbers as integers too, so they are kept out here and
    // range-checked below; 9223372036854775808 exceeds INT64_MAX, gives nothing, and load drops
    // that key.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_string())
        return value.get<std::string>();
    // Gives data only when the value is an object whose single member is $data and its text
    // decodes as base64; anything else, such as null or an array, gives nothing.
    if (auto text = json::string(value, dataKey); text && value.size() == 1)
        if (auto bytes = base64::decode(*text))
            return *bytes;
    return std::nullopt;
}

// Loops because one write may take only part of the text; an interrupted call is retried, while an
// error or a zero-byte write gives false.
bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

DefaultsFile::DefaultsFile(std::filesystem::path file) : m_file(std::move(file)) {
    load();
}

std::unique_ptr<DefaultsFile> DefaultsFile::standard(const std::string& domain) {
    return atPath(userdirs::configHome() / (domain + ".json"));
}

std::unique_ptr<DefaultsFile> DefaultsFile::privateSuite(const std::string& name) {
    return atPath(userdirs::temporary() / (name + ".json"));
}

std::unique_ptr<DefaultsFile> DefaultsFile::atPath(std::filesystem::path file) {
    return std::unique_ptr<DefaultsFile>(new DefaultsFile(std::move(file)));
}

void DefaultsFile::load() {
    std::ifstream in(m_file, std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parseBounded(text.str());
    if (!parsed || !parsed->is_object()) {
        // Keep the unreadable file for the user instead of overwriting it on the next change.
        std::error_code ignored;
        std::filesystem::rename(m_file, m_file.string() + ".corrupt", ignored);
        return;
    }
    for (const auto& [key, value] : parsed->items())
        if (auto decoded = decode(value))
            m_values.emplace(key, std::move(*decoded));
}

void DefaultsFile::save() const {
    Json document = Json::object();
    for (const auto& [key, value] : m_values)
        document[key] = encode(value);
    std::error_code ignored;
    std::filesystem::create_directories(m_file.parent_path(), ignored);
    // The process id in the temporary name keeps two processes saving the same file from writing
    // into one temporary.
    auto temporary = m_file.string() + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The replace handler writes strings holding invalid UTF-8 with replacement characters instead
    // of throwing; any failure leaves the old file and the values in memory as they were, and no
    // error reaches the caller.
    bool ok = writeAll(fd, document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n") &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), m_file.c_str()) != 0)
        ::unlink(temporary.c_str());
}

std::optional<DefaultsValue> DefaultsFile::object(std::string_view key) const {
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void DefaultsFile::set(std::string_view key, DefaultsValue value) {
    m_values.insert_or_assign(std::string(key), std::move(value));
    save();
}

// A key that is not there writes nothing.
void DefaultsFile::remove(std::string_view key) {
    auto it = m_values.find(key);
    if (it == m_values.end())
        return;
    m_values.erase(it);
    save();
}

// Nothing is saved here, so a later set writes a new file holding only that value.
void DefaultsFile::removeSuite() {
    m_values.clear();
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
}

} // namespace mirn
