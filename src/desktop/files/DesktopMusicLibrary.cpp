/*
 * Manages the user's music folders, stored as JSON under one Defaults key, and answers the page's
 * library requests, which receive routes by "method". A scan walks one folder on m_worker with
 * FolderScan and keeps its tracks in m_scanned, which the page fetches in pages of 200; while
 * m_scanning is set, another scan, picking a folder and removing one are refused. Single-track
 * requests (chunks, lyrics, tags, details, streams) run on m_reader, each reopening the folder
 * without following links and the file beneath it by a ref checked with validRef. Jobs get copies
 * of the Folder record, so later changes to m_folders do not reach them.
 */
#include "desktop/files/DesktopMusicLibrary.h"

#include "desktop/files/AudioTagsTagLib.h"
#include "desktop/files/LocalFileAccess.h"
#include "desktop/files/LyricFiles.h"
#include "platform/DomainError.h"
#include "platform/MainThread.h"
#include "platform/RandomId.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mirn {
namespace {

constexpr const char* foldersKey = "tavrinLocalMusicFolders";
// folderLimit caps the stored folders and trackLimit the tracks of one scan; pageLength is both
// the page size and the most refs one tags request may carry.
constexpr std::size_t folderLimit = 64;
constexpr std::size_t trackLimit = 50000;
constexpr std::size_t pageLength = 200;

constexpr const char* waitForOperation = "请等待当前操作完成。";
constexpr const char* waitForScan = "请等待扫描完成。";
constexpr const char* folderUnavailable = "文件夹不可用。";
constexpr const char* resultExpired = "扫描结果已失效。";
constexpr const char* trackUnreadable = "文件已移动或无法读取。";
constexpr const char* fileUnavailable = "文件不可用。";
constexpr const char* unknownOperation = "未知资料库操作。";
constexpr const char* chosenFolderInaccessible = "无法访问所选文件夹。";
constexpr const char* folderLimitReached = "已达到 64 个资料库文件夹。";
constexpr const char* folderInaccessible = "无法访问文件夹。请确认磁盘已连接并有读取权限。";
constexpr const char* tooManyTracks = "此文件夹超过 50,000 首，请分别添加子文件夹。";
constexpr const char* scanIncomplete = "扫描未完成。请检查文件夹权限或磁盘连接。";
constexpr const char* invalidRef = "文件记录无效。";

// Every library error shares this domain and code 1; only the message differs, and that message is
// what the page is shown.
DomainError failure(const std::string& message) {
    return DomainError("Tavrin.LocalLibrary", 1, message);
}

// Missing or unparsable data gives no folders; one entry lacking "id", "name" or "path" discards
// the whole list, not just that entry.
std::vector<DesktopMusicLibrary::Folder> storedFolders(const Defaults& defaults) {
    std::vector<DesktopMusicLibrary::Folder> folders;
    auto data = defaults.data(foldersKey);
    if (!data)
        return folders;
    auto list = json::parseBounded(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!list || !list->is_array())
        return folders;
    for (const auto& entry : *list) {
        auto id = json::string(entry, "id");
        auto name = json::string(entry, "name");
        auto path = json::string(entry, "path");
        if (!id || !name || !path)
            return {};
        folders.push_back({*id, *name, *path});
    }
    return folders;
}

// "ref" is the path relative to the folder that the page sends back in later requests.
Json trackObject(const DesktopMusicLibrary::Track& track) {
    return {{"ref", track.ref},
            {"name", track.name},
            {"size", track.size},
            {"modified", track.modified}};
}

// A ref names a file of an accepted type by plain parts: none empty, "." or "..".
bool validRef(const std::string& ref) {
    // A NUL would cut the ref short once it is passed to the system as a C string;
    // acceptedExtension on the whole ref checks the last part's extension.
    if (ref.empty() || ref.find('\0') != std::string::npos || !localfs::acceptedExtension(ref))
        return false;
    std::size_t start = 0;
    while (true) {
        auto slash = ref.find('/', start);
        // When no slash is left, slash - start is huge and substr takes the rest. "a//b.mp3" fails
        // on its empty middle part; "a/b.mp3" passes with parts "a" and "b.mp3".
        auto part = std::string_view(ref).substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::int64_t milliseconds(const struct stat& facts) {
    // Nanoseconds are truncated: 5 s and 999,999,999 ns give 5999.
    return static_cast<std::int64_t>(facts.st_mtim.tv_sec) * 1000 + facts.st_mtim.tv_nsec / 1000000;
}

// Walks a folder through descriptors only: every directory is opened below the folder without
// following a link, so a link swapped in during the walk is never entered. Directories are shared
// out to a few threads, since reading each file's size and time is most of the work.
class FolderScan {
public:
    // m_root is borrowed; the caller keeps it open until run returns.
    explicit FolderScan(int root) : m_root(root) {}

    std::vector<DesktopMusicLibrary::Track> run() {
        // The empty relative path stands for the root folder itself.
        m_pending.emplace_back();
        // hardware_concurrency may answer 0; the clamp keeps between 1 and 4 threads, the calling
        // thread being one of them.
        auto helpers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        // Each thread fills its own vector, so adding a track needs no lock; they are joined after
        // the walk.
        std::vector<std::vector<DesktopMusicLibrary::Track>> found(helpers);
        {
            // The jthreads join when this block ends, so every vector is complete and no thread
            // still writes m_failure when it is read below.
            std::vector<std::jthread> threads;
            for (unsigned i = 1; i < helpers; ++i)
                threads.emplace_back([this, &found, i] { work(found[i]); });
            work(found[0]);
        }
        if (m_failure)
            throw failure(*m_failure);
        // Tracks come out in the order the threads found them, not sorted.
        auto tracks = std::move(found[0]);
        for (unsigned i = 1; i < helpers; ++i)
            std::move(found[i].begin(), found[i].end(), std::back_inserter(tracks));
        return tracks;
    }

private:
    // Only the first error is kept; finishDirectory still runs so m_busy drops and waiting threads
    // wake to see the failure.
    void work(std::vector<DesktopMusicLibrary::Track>& tracks) {
        std::string relative;
        while (takeDirectory(relative)) {
            std::vector<std::string> directories;
            try {
                scanDirectory(relative, directories, tracks);
            } catch (const DomainError& error) {
                std::lock_guard lock(m_mutex);
                if (!m_failure)
                    m_failure = error.what();
            }
            finishDirectory(std::move(directories));
        }
    }

    // The next directory to read; false once every directory is read or the scan failed.
    bool takeDirectory(std::string& relative) {
        std::unique_lock lock(m_mutex);
        // With nothing pending but another thread busy, this waits, because that thread may still
        // add subdirectories; empty and none busy means the walk is done.
        m_changed.wait(lock, [&] { return m_failure || !m_pending.empty() || m_busy == 0; });
        if (m_failure || m_pending.empty())
            return false;
        // Taking the newest entry walks the tree roughly depth first.
        relative = std::move(m_pending.back());
        m_pending.pop_back();
        ++m_busy;
        return true;
    }

    void finishDirectory(std::vector<std::string> directories) {
        std::lock_guard lock(m_mutex);
        --m_busy;
        std::move(directories.begin(), directories.end(), std::back_inserter(m_pending));
        // notify_all, since several waiters may now find work, or all must leave when the walk
        // ends or fails.
        m_changed.notify_all();
    }

    void scanDirectory(const std::string& relative, std::vector<std::string>& directories,
                       std::vector<DesktopMusicLibrary::Track>& tracks) {
        // The root is reopened as ".", since fdopendir hands the descriptor to the DIR and
        // closedir would otherwise close m_root.
        localfs::FileDescriptor fd =
            relative.empty()
                ? localfs::FileDescriptor(openat(m_root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                : localfs::openBeneath(m_root, relative, O_RDONLY | O_DIRECTORY);
        if (!fd) {
            // Gone, or a link now: neither is part of the folder any more.
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EXDEV)
                return;
            throw failure(scanIncomplete);
        }
        DIR* directory = fdopendir(fd.get());
        if (!directory)
            throw failure(scanIncomplete);
        // The DIR owns the descriptor only after fdopendir succeeds; until then fd still closes it
        // on a throw.
        fd.release();
        std::unique_ptr<DIR, int (*)(DIR*)> owned(directory, closedir);
        while (true) {
            // readdir answers null both at the end and on error; only errno tells them apart.
            errno = 0;
            const dirent* entry = readdir(directory);
            if (!entry) {
                if (errno != 0)
                    throw failure(scanIncomplete);
                return;
            }
            // The directory's own descriptor lets take stat entries by name, without building a
            // path.
            take(dirfd(directory), relative, *entry, directories, tracks);
        }
    }

    void take(int directory, const std::string& relative, const dirent& entry,
              std::vector<std::string>& directories,
              std::vector<DesktopMusicLibrary::Track>& tracks) {
        std::string_view name = entry.d_name;
        // Names starting with "." (".", ".." and hidden entries) and links are skipped, so links
        // are never entered.
        if (name.front() == '.' || entry.d_type == DT_LNK)
            return;
        // The ref is built only for entries that are kept.
        auto ref = [&] { return relative.empty() ? std::string(name) : relative + "/" += name; };
        if (entry.d_type == DT_DIR) {
            directories.push_back(ref());
            return;
        }
        // DT_UNKNOWN, from file systems that do not fill d_type, falls through to fstatat; other
        // types and unaccepted extensions are dropped without a stat.
        if (entry.d_type != DT_UNKNOWN &&
            (entry.d_type != DT_REG || !localfs::acceptedExtension(name)))
            return;
        struct stat facts {};
        // AT_SYMLINK_NOFOLLOW makes a link report itself, neither a directory nor a regular file,
        // so it is ignored. ENOENT means the entry vanished after readdir.
        if (fstatat(directory, entry.d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return;
            throw failure(scanIncomplete);
        }
        // For a DT_UNKNOWN entry the stat decides what it is.
        if (S_ISDIR(facts.st_mode))
            directories.push_back(ref());
        else if (S_ISREG(facts.st_mode) && localfs::acceptedExtension(name))
            addTrack(ref(), name, facts, tracks);
    }

    void addTrack(std::string ref, std::string_view name, const struct stat& facts,
                  std::vector<DesktopMusicLibrary::Track>& tracks) {
        auto size = static_cast<std::uint64_t>(facts.st_size);
        // Refs that are not UTF-8 are skipped, since they travel to the page as JSON strings.
        if (size < 1 || size > localfs::largestFile || !json::isValidUtf8(ref))
            return;
        // The count is shared by all threads: the first 50,000 tracks pass, and the next one fails
        // the whole scan.
        if (m_count.fetch_add(1) >= trackLimit)
            throw failure(tooManyTracks);
        tracks.push_back({std::move(ref), std::string(name), size, milliseconds(facts)});
    }

    int m_root;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_pending;
    int m_busy = 0;
    std::optional<std::string> m_failure;
    std::atomic<std::size_t> m_count = 0;
};

} // namespace

DesktopMusicLibrary::DesktopMusicLibrary(Defaults& defaults, MainQueue& mainQueue,
                                         std::shared_ptr<const localfs::CoverArtCache> covers,
                                         std::shared_ptr<localfs::LocalMediaServer> media)
    : m_defaults(defaults), m_key(foldersKey), m_worker("brackel.tavrin.music-library", mainQueue),
      m_reader("brackel.tavrin.music-library.read", mainQueue), m_covers(std::move(covers)),
      m_media(std::move(media)), m_folders(storedFolders(defaults)) {}

void DesktopMusicLibrary::receive(const Json& message, WebWindow& window, BridgeReply reply) {
    MIRN_ASSERT_MAIN_THREAD();
    // A missing method becomes "" and ends at unknownOperation.
    auto method = json::string(message, "method").value_or("");
    auto root = json::string(message, "root").value_or("");
    if (method == "list")
        list(std::move(reply));
    else if (method == "pick")
        pick(window, std::move(reply));
    else if (method == "remove")
        remove(root, std::move(reply));
    else if (method == "scan")
        startScan(root, std::move(reply));
    else if (method == "page")
        page(root, message, std::move(reply));
    else if (method == "release") {
        // Only a result scanned for this root is dropped; releasing another root still answers
        // true.
        if (m_scanned && m_scanned->first == root)
            m_scanned.reset();
        reply.value(true);
    } else if (method == "read")
        readTrack(root, message, std::move(reply));
    else if (method == "lyrics")
        readLyrics(root, message, std::move(reply));
    else if (method == "tags")
        readTags(root, message, std::move(reply));
    else if (method == "details")
        readDetails(root, message, std::move(reply));
    else if (method == "stream")
        stream(root, message, std::move(reply));
    else
        reply.error(unknownOperation);
}

void DesktopMusicLibrary::list(BridgeReply reply) {
    Json folders = Json::array();
    for (const auto& folder : m_folders)
        folders.push_back({{"id", folder.id}, {"name", folder.name}});
    reply.value(folders);
}

void DesktopMusicLibrary::pick(WebWindow& window, BridgeReply reply) {
    // Refused while the window is hidden, already shows a sheet, or a scan runs.
    if (!window.visible() || window.hasSheet() || m_scanning) {
        reply.error(waitForOperation);
        return;
    }
    // The weak pointer keeps a library destroyed while the dialog is open from being called back.
    window.chooseFolder("添加文件夹", [weak = weak_from_this(),
                                       reply = std::move(reply)](std::optional<std::string> path) {
        if (auto self = weak.lock())
            self->chosen(path, reply);
    });
}

void DesktopMusicLibrary::chosen(const std::optional<std::string>& path, const BridgeReply& reply) {
    // No path means the dialog was dismissed: the answer is null, not an error.
    if (!path) {
        reply.value(nullptr);
        return;
    }
    // Canonical paths make the same folder reached by different spellings or links one entry; an
    // empty path counts as inaccessible.
    auto canonical = path->empty() ? std::nullopt : localfs::canonicalPath(*path);
    if (!canonical || !json::isValidUtf8(*canonical)) {
        reply.error(chosenFolderInaccessible);
        return;
    }
    auto known = std::find_if(m_folders.begin(), m_folders.end(),
                              [&](const Folder& folder) { return folder.path == *canonical; });
    // Picking a known folder answers its existing id and saves nothing.
    if (known != m_folders.end()) {
        reply.value(Json{{"id", known->id}, {"name", known->name}});
        return;
    }
    if (m_folders.size() >= folderLimit) {
        reply.error(folderLimitReached);
        return;
    }
    // The filename of "/" is empty, so the root is named "/".
    auto name = *canonical == "/" ? std::string("/")
                                  : std::filesystem::path(*canonical).filename().string();
    m_folders.push_back({randomId(), name, *canonical});
    save();
    reply.value(Json{{"id", m_folders.back().id}, {"name", name}});
}

void DesktopMusicLibrary::remove(const std::string& root, BridgeReply reply) {
    // Removing is refused while any scan runs.
    if (m_scanning) {
        reply.error(waitForScan);
        return;
    }
    // An unknown id removes nothing and still answers true.
    std::erase_if(m_folders, [&](const Folder& folder) { return folder.id == root; });
    save();
    if (m_scanned && m_scanned->first == root)
        m_scanned.reset();
    reply.value(true);
}

void DesktopMusicLibrary::startScan(const std::string& root, BridgeReply reply) {
    const Folder* target = folder(root);
    if (m_scanning || !target) {
        reply.error(folderUnavailable);
        return;
    }
    // The old result is dropped before the scan starts, so pages of an earlier scan expire even
    // when it was of another folder.
    m_scanning = true;
    m_scanned.reset();
    using Outcome = std::pair<std::vector<Track>, std::optional<std::string>>;
    m_worker.async(
        [copy = *target]() -> Outcome {
            try {
                return {scan(copy), std::nullopt};
            } catch (const std::exception& error) {
                return {{}, std::string(error.what())};
            }
        },
        [weak = weak_from_this(), root, reply = std::move(reply)](Outcome outcome) {
            // When the library is gone, the reply is never answered.
            auto self = weak.lock();
            if (!self)
                return;
            // m_scanning is cleared before answering, on success and failure alike.
            self->m_scanning = false;
            if (outcome.second) {
                reply.error(*outcome.second);
                return;
            }
            auto count = outcome.first.size();
            // The result is kept under its root, and the reply carries only the count; the page
            // fetches the tracks with "page".
            self->m_scanned.emplace(root, std::move(outcome.first));
            reply.value(count);
        });
}

void DesktopMusicLibrary::page(const std::string& root, const Json& message, BridgeReply reply) {
    auto offset = json::integer(message, "offset");
    // An offset equal to the track count is allowed and answers an empty page: with 400 tracks,
    // offset 400 gives [].
    if (!m_scanned || m_scanned->first != root || !offset || *offset < 0 ||
        static_cast<std::size_t>(*offset) > m_scanned->second.size()) {
        reply.error(resultExpired);
        return;
    }
    const auto& tracks = m_scanned->second;
    auto from = static_cast<std::size_t>(*offset);
    // With 450 tracks and offset 400, `to` is 450 and the page holds 50 tracks.
    auto to = std::min(tracks.size(), from + pageLength);
    Json slice = Json::array();
    for (auto i = from; i < to; ++i)
        slice.push_back(trackObject(tracks[i]));
    reply.value(slice);
}

void DesktopMusicLibrary::readTrack(const std::string& root, const Json& message,
                                    BridgeReply reply) {
    const Folder* target = folder(root);
    auto ref = json::string(message, "ref");
    auto offset = json::integer(message, "offset");
    // A negative offset is refused here; one past the end is refused by read after the file is
    // reopened.
    if (!target || !ref || !offset || *offset < 0) {
        reply.error(fileUnavailable);
        return;
    }
    m_reader.async(
        [copy = *target, ref = *ref, from = *offset]() -> std::optional<std::string> {
            try {
                return read(copy, ref, static_cast<std::uint64_t>(from));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        [reply = std::move(reply)](std::optional<std::string> chunk) {
            if (chunk)
                reply.value(*chunk);
            else
                reply.error(trackUnreadable);
        });
}

// On failure trackOf has already answered the reply, so its callers only return.
std::optional<std::pair<DesktopMusicLibrary::Folder, std::string>>
DesktopMusicLibrary::trackOf(const std::string& root, const Json& message,
                             const BridgeReply& reply) const {
    const Folder* target = folder(root);
    auto ref = json::string(message, "ref");
    if (!target || !ref) {
        reply.error(fileUnavailable);
        return std::nullopt;
    }
    return std::pair{*target, *ref};
}

void DesktopMusicLibrary::stream(const std::string& root, const Json& message, BridgeReply reply) {
    // The opener captures copies of folder and ref; open checks the ref and the size when it runs.
    if (auto track = trackOf(root, message, reply))
        localfs::answerStream(
            m_reader, [track = *track] { return open(track.first, track.second); }, track->second,
            m_media, trackUnreadable, std::move(reply));
}

void DesktopMusicLibrary::readLyrics(const std::string& root, const Json& message,
                                     BridgeReply reply) {
    if (auto track = trackOf(root, message, reply))
        localfs::answerLyrics(
            m_reader, [track = *track] { return ownLyrics(track.first, track.second); },
            std::move(reply));
}

void DesktopMusicLibrary::readTags(const std::string& root, const Json& message,
                                   BridgeReply reply) {
    const Folder* target = folder(root);
    auto refs = message.find("refs");
    // More than 200 refs, or any that is not a string, refuses the whole request.
    if (!target || refs == message.end() || !refs->is_array() || refs->size() > pageLength ||
        !std::all_of(refs->begin(), refs->end(), [](const Json& ref) { return ref.is_string(); })) {
        reply.error(fileUnavailable);
        return;
    }
    m_reader.async([copy = *target,
                    wanted = refs->get<std::vector<std::string>>()] { return tags(copy, wanted); },
                   [reply = std::move(reply)](Json found) { reply.value(found); });
}

void DesktopMusicLibrary::readDetails(const std::string& root, const Json& message,
                                      BridgeReply reply) {
    const Folder* target = folder(root);
    auto ref = json::string(message, "ref");
    // The ref is checked here because answerDetails opens any relative path it is given.
    if (!target || !ref || !validRef(*ref)) {
        reply.error(fileUnavailable);
        return;
    }
    localfs::answerDetails(m_reader, target->path, *ref, m_covers, std::move(reply));
}

// The pointer aims into m_folders and stays good only until m_folders changes; callers copy the
// Folder before queueing.
const DesktopMusicLibrary::Folder* DesktopMusicLibrary::folder(const std::string& id) const {
    auto found = std::find_if(m_folders.begin(), m_folders.end(),
                              [&](const Folder& folder) { return folder.id == id; });
    return found == m_folders.end() ? nullptr : &*found;
}

void DesktopMusicLibrary::save() {
    Json list = Json::array();
    for (const auto& folder : m_folders)
        list.push_back({{"id", folder.id}, {"name", folder.name}, {"path", folder.path}});
    auto text = json::compact(list);
    // The folders are stored as compact JSON bytes under one key.
    m_defaults.set(m_key, Data(text.begin(), text.end()));
}

std::vector<DesktopMusicLibrary::Track> DesktopMusicLibrary::scan(const Folder& folder) {
    // A folder whose stored path no longer resolves to itself, for instance because a part of it
    // became a link, is refused.
    if (localfs::canonicalPath(folder.path) != folder.path)
        throw failure(folderInaccessible);
    auto root = localfs::openDirectoryWithoutLinks(folder.path);
    if (!root)
        throw failure(folderInaccessible);
    // root stays open until run returns, as FolderScan needs.
    return FolderScan(root.get()).run();
}

localfs::FileDescriptor DesktopMusicLibrary::open(const Folder& folder, const std::string& ref,
                                                  std::uint64_t* size) {
    if (!validRef(ref))
        throw failure(invalidRef);
    auto root = localfs::openDirectoryWithoutLinks(folder.path);
    if (!root)
        throw failure(fileUnavailable);
    std::uint64_t found = 0;
    auto file = localfs::openRegularBeneath(root.get(), ref, &found);
    // The same size bounds as the scan: from 1 byte to largestFile.
    if (!file || found < 1 || found > localfs::largestFile)
        throw failure(fileUnavailable);
    // `size` may be null when only the descriptor is wanted.
    if (size)
        *size = found;
    return file;
}

std::string DesktopMusicLibrary::read(const Folder& folder, const std::string& ref,
                                      std::uint64_t offset) {
    std::uint64_t size = 0;
    auto file = open(folder, ref, &size);
    // An offset at or past the current size throws, and readTrack answers trackUnreadable.
    if (offset >= size)
        throw failure(fileUnavailable);
    // The file's current size, not the one scanned, bounds the read.
    return localfs::chunk(file.get(), offset, size);
}

Json DesktopMusicLibrary::ownLyrics(const Folder& folder, const std::string& ref) {
    if (!validRef(ref))
        throw failure(invalidRef);
    auto root = localfs::openDirectoryWithoutLinks(folder.path);
    if (!root)
        throw failure(fileUnavailable);
    return localfs::ownLyrics(root.get(), ref);
}

Json DesktopMusicLibrary::tags(const Folder& folder, const std::vector<std::string>& refs) {
    Json found = Json::object();
    // A folder that cannot be opened throws nothing; every ref then gets an empty object.
    auto root = localfs::openDirectoryWithoutLinks(folder.path);
    for (const auto& ref : refs) {
        auto file = root && validRef(ref) ? localfs::openRegularBeneath(root.get(), ref)
                                          : localfs::FileDescriptor();
        // A ref repeated in the request yields one key.
        found[ref] = file ? localfs::audioTags(file.get()) : Json::object();
    }
    return found;
}

} // namespace mirn
