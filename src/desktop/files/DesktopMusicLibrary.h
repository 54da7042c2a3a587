#pragma once

#include "desktop/files/CoverArtCache.h"
#include "desktop/files/LocalMediaServer.h"
#include "desktop/web/WebWindow.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirn {

// The user's music folders as a library for the page: folders added through the chooser and
// kept in the defaults, scanned in the background, their tracks handed over a page at a time and
// read in chunks. The page names folders by id and tracks by paths relative to their folder;
// every read is confined to the folder on disk.
class DesktopMusicLibrary : public std::enable_shared_from_this<DesktopMusicLibrary> {
public:
    struct Folder {
        std::string id;
        std::string name;
        // Canonical and absolute.
        std::string path;
    };
    struct Track {
        // Relative to the folder, "/" between the parts.
        std::string ref;
        std::string name;
        std::uint64_t size;
        // Milliseconds since 1970 UTC; 0 when unknown.
        std::int64_t modified;
    };

    // Covers of the tracks that play are kept in `covers`; without it the details carry none.
    // Tracks the page plays by URL are served by `media`; without it the page reads them in
    // chunks only.
    DesktopMusicLibrary(Defaults& defaults, MainQueue& mainQueue,
                        std::shared_ptr<const localfs::CoverArtCache> covers = nullptr,
                        std::shared_ptr<localfs::LocalMediaServer> media = nullptr);

    // One page message; `reply` is called exactly once, on the main thread.
    void receive(const Json& message, WebWindow& window, BridgeReply reply);

    const std::vector<Folder>& folders() const { return m_folders; }

    // The folder's tracks: regular files of the accepted types and sizes, hidden entries and
    // symbolic links left out. Throws DomainError with the page's message.
    static std::vector<Track> scan(const Folder& folder);
    // One base64 chunk of the track `ref` from `offset`, opened without leaving the folder.
    // Throws on any failure.
    static std::string read(const Folder& folder, const std::string& ref, std::uint64_t offset);
    // The track `ref` opened without leaving the folder; throws DomainError with the page's
    // message.
    static localfs::FileDescriptor open(const Folder& folder, const std::string& ref,
                                        std::uint64_t* size = nullptr);
    // The track `ref`'s own lyrics (the ".lrc" beside it, else its tags), read without leaving the
    // folder, as localfs::ownLyrics answers them; throws DomainError with the page's message.
    static Json ownLyrics(const Folder& folder, const std::string& ref);
    // What the tags of the tracks `refs` say ({"<ref>": {"title", "artist", "album", "track",
    // "duration"}}, each field only when known), for the rows the page shows; a track that cannot
    // be opened inside the folder has an empty object.
    static Json tags(const Folder& folder, const std::vector<std::string>& refs);

private:
    void list(BridgeReply reply);
    void pick(WebWindow& window, BridgeReply reply);
    void chosen(const std::optional<std::string>& path, const BridgeReply& reply);
    void remove(const std::string& root, BridgeReply reply);
    void startScan(const std::string& root, BridgeReply reply);
    void page(const std::string& root, const Json& message, BridgeReply reply);
    void readTrack(const std::string& root, const Json& message, BridgeReply reply);
    void readLyrics(const std::string& root, const Json& message, BridgeReply reply);
    void readTags(const std::string& root, const Json& message, BridgeReply reply);
    void readDetails(const std::string& root, const Json& message, BridgeReply reply);
    void stream(const std::string& root, const Json& message, BridgeReply reply);
    const Folder* folder(const std::string& id) const;
    // The folder and the track a message names ("root", "ref"); nothing, the page told so, when
    // either is missing.
    std::optional<std::pair<Folder, std::string>>
    trackOf(const std::string& root, const Json& message, const BridgeReply& reply) const;
    void save();

    Defaults& m_defaults;
    std::string m_key;
    SerialQueue m_worker;
    SerialQueue m_reader;
    std::shared_ptr<const localfs::CoverArtCache> m_covers;
    std::shared_ptr<localfs::LocalMediaServer> m_media;
    std::vector<Folder> m_folders;
    std::optional<std::pair<std::string, std::vector<Track>>> m_scanned;
    bool m_scanning = false;
};

} // namespace mirn
