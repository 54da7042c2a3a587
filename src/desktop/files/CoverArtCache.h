#pragma once

#include "desktop/files/AudioTagsTagLib.h"
#include "desktop/files/LocalFileAccess.h"
#include "desktop/web/WebWindow.h"
#include "platform/Json.h"
#include "platform/SerialQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace mirn::localfs {

// The covers of the files that play, kept as files for the desktop's media controls
// ("<folder>/<id>.<jpg|png|gif|webp>", the id being the picture's SHA-256 in hex), at most
// `keptCovers` of them: the oldest go first. Safe from any thread.
class CoverArtCache {
public:
    explicit CoverArtCache(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // Keeps `cover` (written once, whole or not at all) and answers it as the page takes it:
    // {"id", "type", "data" (base64)}. The page still gets it when it cannot be kept.
    Json keep(const CoverArt& cover) const;
    // The "file://" URL of the kept cover `id`; empty when there is none.
    std::string url(const std::string& id) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    void trim() const;

    std::filesystem::path m_folder;
};

inline constexpr std::size_t keptCovers = 64;

// What the player shows of the open audio file `fd`: its tags (see audioTags) and, when it
// carries one and there is a cache, its cover kept in `covers`. Blocks on the disk.
Json trackDetails(int fd, const CoverArtCache* covers);

// Opens a file with `open` on `queue` and answers `reply` on the main thread with its details
// (without a cover when `covers` is null), or with "无法读取本地文件。" when it cannot be opened.
void answerDetails(SerialQueue& queue, std::function<FileDescriptor()> open,
                   std::shared_ptr<const CoverArtCache> covers, BridgeReply reply);

} // namespace mirn::localfs
