/*
 * Keeps the audio files the user handed over in a map from random id to path and size, which each
 * accept replaces, and serves the page's requests for them by id. read picks lyrics, details,
 * stream or a chunk from the request's flags, and every disk access runs on m_readQueue, with the
 * reply answered from the queue's second callback. The path is reopened on each request, so a file
 * that changed after accept is checked again rather than assumed from the map. Sizes recorded at
 * accept bound every chunk read.
 */
#include "desktop/files/DesktopLocalFiles.h"

#include "desktop/files/LocalFileAccess.h"
#include "desktop/files/LocalMediaServer.h"
#include "desktop/files/LyricFiles.h"
#include "platform/MainThread.h"
#include "platform/RandomId.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace mirn {
namespace {

// Only the first 100 paths are looked at; skipped paths still count toward the 100.
constexpr std::size_t filesPerDelivery = 100;
constexpr const char* fileUnavailable = "文件不可用。";
constexpr const char* fileUnreadable = "无法读取本地文件。";

// The size of `file` when it is a regular file; a FIFO or a device is never waited on.
std::optional<std::uint64_t> regularFileSize(const std::filesystem::path& file) {
    std::uint64_t size = 0;
    // Only whether the file opens as regular, and its size, matter here; the returned descriptor
    // is discarded.
    if (!localfs::openRegular(file, &size))
        return std::nullopt;
    return size;
}

// A handed file, opened to be read; throws when it is no longer a readable regular file.
localfs::FileDescriptor openHanded(const std::filesystem::path& file) {
    auto opened = localfs::openRegular(file);
    // read's job catches this and answers fileUnreadable.
    if (!opened)
        throw std::system_error(EINVAL, std::generic_category(), "not a readable regular file");
    return opened;
}

} // namespace

DesktopLocalFiles::DesktopLocalFiles(MainQueue& mainQueue,
                                     std::shared_ptr<const localfs::CoverArtCache> covers,
                                     std::shared_ptr<localfs::LocalMediaServer> media)
    : m_readQueue("brackel.tavrin.local-file", mainQueue), m_covers(std::move(covers)),
      m_media(std::move(media)) {}

Json DesktopLocalFiles::accept(const std::vector<std::filesystem::path>& files) {
    MIRN_ASSERT_MAIN_THREAD();
    // Ids of earlier deliveries stop working, even for a file handed again, since every
    // registration gets a fresh random id.
    m_items.clear();
    Json descriptors = Json::array();
    auto count = std::min(files.size(), filesPerDelivery);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& file = files[i];
        auto name = file.filename().string();
        // Relative paths, unaccepted extensions and names that are not UTF-8 are skipped; the name
        // goes to the page in JSON.
        if (!file.is_absolute() || !localfs::acceptedExtension(name) || !json::isValidUtf8(name))
            continue;
        auto size = regularFileSize(file);
        // Empty files and those over largestFile are skipped; the size recorded here bounds later
        // chunk reads.
        if (!size || *size < 1 || *size > localfs::largestFile)
            continue;
        auto id = randomId();
        m_items[id] = {file, *size};
        descriptors.push_back({{"id", id}, {"name", name}, {"size", *size}});
    }
    return descriptors;
}

void DesktopLocalFiles::read(const Json& request, BridgeReply reply) {
    MIRN_ASSERT_MAIN_THREAD();
    auto id = json::string(request, "id");
    auto item = id ? m_items.find(*id) : m_items.end();
    // The flags are tried in the order lyrics, details, stream; only an explicit true selects one,
    // and the first true one wins.
    if (item != m_items.end() && json::boolean(request, "lyrics") == true) {
        readLyrics(item->second.file, std::move(reply));
        return;
    }
    if (item != m_items.end() && json::boolean(request, "details") == true) {
        readDetails(item->second.file, std::move(reply));
        return;
    }
    if (item != m_items.end() && json::boolean(request, "stream") == true) {
        stream(item->second.file, std::move(reply));
        return;
    }
    // An offset at or past the recorded size is refused before queueing: for size 1000, offset
    // 1000 fails. A negative offset becomes a huge unsigned value and is refused the same way.
    auto offset = json::integer(request, "offset");
    if (item == m_items.end() || !offset ||
        static_cast<std::uint64_t>(*offset) >= item->second.size) {
        reply.error(fileUnavailable);
        return;
    }
    m_readQueue.async(
        [file = item->second.file, size = item->second.size,
         from = *offset]() -> std::optional<std::string> {
            // Any failure to open or read becomes nullopt and so fileUnreadable.
            try {
                return chunk(file, static_cast<std::uint64_t>(from), size);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        [reply = std::move(reply)](std::optional<std::string> value) {
            if (value)
                reply.value(*value);
            else
                reply.error(fileUnreadable);
        });
}

void DesktopLocalFiles::readLyrics(const std::filesystem::path& file, BridgeReply reply) {
    localfs::answerLyrics(
        m_readQueue,
        [file]() -> Json {
            // Lyrics are looked up in the file's own folder; when that folder cannot be opened
            // without following a link, answerLyrics gets a null Json.
            auto folder = localfs::openDirectoryWithoutLinks(file.parent_path());
            return folder ? localfs::ownLyrics(folder.get(), file.filename().string())
                          : Json(nullptr);
        },
        std::move(reply));
}

void DesktopLocalFiles::readDetails(const std::filesystem::path& file, BridgeReply reply) {
    // The path is split into folder and name so answerDetails reopens the file beneath its folder,
    // as it does for the library.
    localfs::answerDetails(m_readQueue, file.parent_path(), file.filename().string(), m_covers,
                           std::move(reply));
}

void DesktopLocalFiles::stream(const std::filesystem::path& file, BridgeReply reply) {
    // answerStream gets an opener rather than a descriptor; the opener calls openHanded, which
    // throws when the file is no longer a readable regular file.
    localfs::answerStream(
        m_readQueue, [file] { return openHanded(file); }, file.filename().string(), m_media,
        fileUnreadable, std::move(reply));
}

std::string DesktopLocalFiles::chunk(const std::filesystem::path& file, std::uint64_t offset,
                                     std::uint64_t size) {
    // The size recorded at accept bounds the read, not the file's current size.
    return localfs::chunk(openHanded(file).get(), offset, size);
}

} // namespace mirn
