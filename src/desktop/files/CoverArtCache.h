#pragma once

#include "desktop/files/AudioTagsTagLib.h"
#include "desktop/web/WebWindow.h"
#include "platform/Json.h"
#include "platform/SerialQueue.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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
    // The "file://" URL of the cover `id` this cache kept; empty for any other id. Touches no
    // disk: the media controls ask on every tick.
    std::string url(const std::string& id) const;

private:
    void trim() const;

    std::filesystem::path m_folder;
    mutable std::mutex m_mutex;
    // Kept covers by id, as URLs.
    mutable std::map<std::string, std::string> m_urls;
};

inline constexpr std::size_t keptCovers = 64;

// Answers `reply` on the main thread with the details of the regular file `relative` below
// `folder` (opened without following a link or leaving it), read on `queue`: its tags and, when
// it carries one and there is a cache, its cover kept in `covers` ({"cover": {"id", "type",
// "data"}}); "无法读取本地文件。" when it cannot be opened.
void answerDetails(SerialQueue& queue, const std::filesystem::path& folder,
                   const std::string& relative, std::shared_ptr<const CoverArtCache> covers,
                   BridgeReply reply);

} // namespace mirn::localfs
