#pragma once

#include "desktop/files/CoverArtCache.h"
#include "desktop/files/LocalMediaServer.h"
#include "desktop/web/WebWindow.h"
#include "platform/Json.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mirn {

// Audio files the user handed to the application, registered under random ids for the page,
// which plays them by URL (or reads them in base64 chunks) and never sees a path.
class DesktopLocalFiles {
public:
    // Covers of the files that play are kept in `covers`; without it the details carry none.
    // Files the page plays by URL are served by `media`; without it the page reads them in
    // chunks only.
    explicit DesktopLocalFiles(MainQueue& mainQueue,
                               std::shared_ptr<const localfs::CoverArtCache> covers = nullptr,
                               std::shared_ptr<localfs::LocalMediaServer> media = nullptr);

    // Forgets earlier files and registers the acceptable ones of the first 100; answers their
    // descriptors ("id", "name", "size") in order.
    Json accept(const std::vector<std::filesystem::path>& files);
    // Serves the chunk the request ({"id", "offset"}) names, read on the background queue; with
    // {"id", "lyrics": true} the lyrics of the ".lrc" beside the file (see localfs::ownLyrics);
    // with {"id", "details": true} its tags and cover (see localfs::answerDetails); with
    // {"id", "stream": true} a URL the page plays it by (see localfs::answerStream).
    void read(const Json& request, BridgeReply reply);

    // Up to 256 KiB of `file` from `offset` in base64, `size` bounding the read. Throws when the
    // file cannot be opened as a regular file or read.
    static std::string chunk(const std::filesystem::path& file, std::uint64_t offset,
                             std::uint64_t size);

private:
    void readLyrics(const std::filesystem::path& file, BridgeReply reply);
    void readDetails(const std::filesystem::path& file, BridgeReply reply);
    void stream(const std::filesystem::path& file, BridgeReply reply);

    struct Item {
        std::filesystem::path file;
        std::uint64_t size;
    };

    SerialQueue m_readQueue;
    std::shared_ptr<const localfs::CoverArtCache> m_covers;
    std::shared_ptr<localfs::LocalMediaServer> m_media;
    std::map<std::string, Item> m_items;
};

} // namespace mirn
