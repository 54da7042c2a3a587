#include "desktop/files/CoverArtCache.h"

#include "platform/Base64.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

namespace mirn::localfs {

namespace {

namespace fs = std::filesystem;

std::string sha256Hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    std::string hex;
    for (unsigned index = 0; index < length; ++index) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[index]);
        hex += pair;
    }
    return hex;
}

const char* extensionOf(const std::string& type) {
    if (type == "image/png")
        return ".png";
    if (type == "image/gif")
        return ".gif";
    if (type == "image/webp")
        return ".webp";
    return ".jpg";
}

bool isCoverId(const std::string& id) {
    return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Writes `bytes` to `file` through a temporary beside it, so a reader never sees half a file.
bool writeWhole(const fs::path& file, const std::string& bytes) {
    auto temporary = file;
    temporary += ".part";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Percent-encodes a path for a file URL, keeping the characters a path may show as they are.
std::string fileUrl(const fs::path& path) {
    std::string url = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

} // namespace

Json CoverArtCache::keep(const CoverArt& cover) const {
    auto id = sha256Hex(cover.bytes);
    auto file = m_folder / (id + extensionOf(cover.type));
    std::error_code ignored;
    if (!id.empty() && !fs::exists(file, ignored)) {
        fs::create_directories(m_folder, ignored);
        if (writeWhole(file, cover.bytes))
            trim();
    }
    std::vector<std::uint8_t> bytes(cover.bytes.begin(), cover.bytes.end());
    return Json{{"id", id}, {"type", cover.type}, {"data", base64::encode(bytes)}};
}

std::string CoverArtCache::url(const std::string& id) const {
    if (!isCoverId(id))
        return {};
    for (const char* extension : {".jpg", ".png", ".gif", ".webp"}) {
        auto file = m_folder / (id + extension);
        std::error_code ignored;
        if (fs::is_regular_file(file, ignored))
            return fileUrl(file);
    }
    return {};
}

void CoverArtCache::trim() const {
    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_folder, error))
        if (entry.is_regular_file(error))
            kept.emplace_back(entry.last_write_time(error), entry.path());
    if (kept.size() <= keptCovers)
        return;
    std::sort(kept.begin(), kept.end());
    for (std::size_t index = 0; index + keptCovers < kept.size(); ++index)
        fs::remove(kept[index].second, error);
}

Json trackDetails(int fd, const CoverArtCache* covers) {
    auto details = audioTags(fd);
    auto cover = covers ? coverArt(fd) : std::nullopt;
    if (cover)
        details["cover"] = covers->keep(*cover);
    return details;
}

void answerDetails(SerialQueue& queue, std::function<FileDescriptor()> open,
                   std::shared_ptr<const CoverArtCache> covers, BridgeReply reply) {
    queue.async(
        [open = std::move(open), covers = std::move(covers)]() -> std::optional<Json> {
            auto file = open();
            if (!file)
                return std::nullopt;
            return trackDetails(file.get(), covers.get());
        },
        [reply = std::move(reply)](std::optional<Json> details) {
            if (details)
                reply.value(*details);
            else
                reply.error("无法读取本地文件。");
        });
}

} // namespace mirn::localfs
