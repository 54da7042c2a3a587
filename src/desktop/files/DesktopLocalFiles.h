#pragma once

#include "desktop/web/WebWindow.h"
#include "platform/Json.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mirn {

// Audio files the user handed to the application, registered under random ids for the page,
// which reads them in base64 chunks and never sees a path.
class DesktopLocalFiles {
public:
    explicit DesktopLocalFiles(MainQueue& mainQueue);

    // Forgets earlier files and registers the acceptable ones of the first 100; answers their
    // descriptors ("id", "name", "size") in order.
    Json accept(const std::vector<std::filesystem::path>& files);
    // Serves the chunk the request ({"id", "offset"}) names, read on the background queue; with
    // {"id", "lyrics": true} the lyrics of the ".lrc" beside the file (see localfs::ownLyrics).
    void read(const Json& request, BridgeReply reply);

    // Up to 256 KiB of `file` from `offset` in base64, `size` bounding the read. Throws when the
    // file cannot be opened as a regular file or read.
    static std::string chunk(const std::filesystem::path& file, std::uint64_t offset,
                             std::uint64_t size);

private:
    void readLyrics(const std::filesystem::path& file, BridgeReply reply);

    struct Item {
        std::filesystem::path file;
        std::uint64_t size;
    };

    SerialQueue m_readQueue;
    std::map<std::string, Item> m_items;
};

} // namespace mirn
