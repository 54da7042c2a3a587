/*
 * Stores cover pictures on disk, each named by the SHA-256 hex of its bytes plus an extension
 * chosen from its type, and remembers a file URL for each one stored. keep hashes the bytes,
 * writes the file only when it is not already there, and then trims the folder back to keptCovers
 * by modification time. keep, trim and url share m_urls under m_mutex. answerDetails reads tags
 * and a cover on a serial queue, adds the cover as keep answers it, and answers the reply from the
 * queue's second callback.
 */
#include "desktop/files/CoverArtCache.h"

#include "desktop/files/LocalFileAccess.h"
#include "platform/Base64.h"
#include "platform/glib/GlibPtr.h"
#include "updates/UpdateFiles.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <glib.h>
#include <span>
#include <unistd.h>
#include <vector>

namespace mirn::localfs {

namespace {

namespace fs = std::filesystem;

// Any type other than PNG, GIF or WebP is named ".jpg", so image/jpeg and anything unexpected both
// land here.
const char* extensionOf(const std::string& type) {
    if (type == "image/png")
        return ".png";
    if (type == "image/gif")
        return ".gif";
    if (type == "image/webp")
        return ".webp";
    return ".jpg";
}

// Writes `bytes` to `file` through a temporary beside it, so a reader never sees half a file.
bool writeWhole(const fs::path& file, const std::string& bytes) {
    auto temporary = file;
    temporary += ".part";
    // Mode 0600 lets only the owner read the cover.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // One write call; a short write counts as a failure and is not retried.
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close runs even after a failed write so the descriptor is not leaked, and its result is
    // checked because a write error can surface there.
    written = ::close(fd) == 0 && written;
    // On any failure the temporary is removed, so the folder holds only whole covers.
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string fileUrl(const fs::path& file) {
    // g_filename_to_uri returns null when it cannot build a URI, and url then answers an empty
    // string for this id.
    GUnique<char> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    return uri ? uri.get() : "";
}

} // namespace

Json CoverArtCache::keep(const CoverArt& cover) const {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(cover.bytes.data()),
                                        cover.bytes.size());
    // Identical pictures from different files share one id, so they share one file and one URL.
    auto id = updates::sha256Hex(bytes);
    auto file = m_folder / (id + extensionOf(cover.type));
    std::error_code ignored;
    // An error from exists counts as "not there", and a write is attempted.
    bool kept = fs::exists(file, ignored);
    if (!kept) {
        fs::create_directories(m_folder, ignored);
        kept = writeWhole(file, cover.bytes);
        // The folder only grows when a new file is written, so only then can it exceed keptCovers.
        if (kept)
            trim();
    }
    // The URL is recorded even when the file was already there, so covers written earlier get
    // their URL again when they are kept once more.
    if (kept) {
        std::lock_guard lock(m_mutex);
        m_urls[id] = fileUrl(file);
    }
    // "data" comes from the bytes in memory, so the page gets the picture even when writing it
    // failed.
    return Json{{"id", id},
                {"type", cover.type},
                {"data", base64::encode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))}};
}

std::string CoverArtCache::url(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_urls.find(id);
    return found == m_urls.end() ? std::string() : found->second;
}

void CoverArtCache::trim() const {
    // Entries whose type or time cannot be read are skipped, and an unreadable folder yields no
    // entries at all.
    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_folder, error))
        if (entry.is_regular_file(error))
            kept.emplace_back(entry.last_write_time(error), entry.path());
    if (kept.size() <= keptCovers)
        return;
    // Pairs sort by time first, so the oldest files come first.
    std::sort(kept.begin(), kept.end());
    std::lock_guard lock(m_mutex);
    // Removes all but the newest keptCovers files: with 70 files and keptCovers 64, indexes 0 to 5
    // go.
    for (std::size_t index = 0; index + keptCovers < kept.size(); ++index) {
        fs::remove(kept[index].second, error);
        // The stem is the id, because files are named id plus extension.
        m_urls.erase(kept[index].second.stem().string());
    }
}

void answerDetails(SerialQueue& queue, const std::filesystem::path& folder,
                   const std::string& relative, std::shared_ptr<const CoverArtCache> covers,
                   BridgeReply reply) {
    queue.async(
        [folder, relative, covers = std::move(covers)]() -> std::optional<Json> {
            // The file is opened beneath the folder descriptor, so `relative` cannot lead outside
            // `folder`.
            auto root = openDirectoryWithoutLinks(folder);
            auto file = root ? openRegularBeneath(root.get(), relative) : FileDescriptor();
            if (!file)
                return std::nullopt;
            // Without a cache no cover is read, and the answer carries tags only.
            if (!covers)
                return audioTags(file.get());
            auto [details, cover] = audioTagsAndCover(file.get());
            // "cover" is added only when the file carries a usable picture.
            if (cover)
                details["cover"] = covers->keep(*cover);
            return details;
        },
        [reply = std::move(reply)](std::optional<Json> details) {
            // Only a file that cannot be opened becomes an error; a file TagLib cannot read still
            // answers its empty tags object.
            if (details)
                reply.value(*details);
            else
                reply.error("无法读取本地文件。");
        });
}

} // namespace mirn::localfs
