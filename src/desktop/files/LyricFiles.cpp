/*
 * Finds an audio file's own lyrics below an open directory and answers them in the page's shape.
 * ownLyrics first looks for a ".lrc" file beside the audio file, matched without regard to case,
 * and reads it through lyricFile. When there is none, it falls back to the lyrics in the audio
 * file's tags. Both sources are parsed with LrcLyrics::parse and shaped by asPage. answerLyrics
 * moves this blocking work onto a serial queue and turns anything thrown into an error reply.
 */
#include "desktop/files/LyricFiles.h"

#include "desktop/files/AudioTagsTagLib.h"
#include "desktop/files/LocalFileAccess.h"
#include "lyrics/LrcLyrics.h"
#include "platform/DomainError.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace mirn::localfs {

namespace {

constexpr const char* lyricsUnreadable = "歌词文件无法读取。";

// The name of the ".lrc" file beside `ref` in its folder, matched without regard to case; empty
// when there is none.
std::string lyricFileBeside(int root, const std::string& ref) {
    // Example: ref "Album/Song.flac" gives folder "Album", name "Song.flac" and stem "Song". A
    // name without a dot keeps its whole name as stem, since substr(0, npos) takes everything.
    auto slash = ref.rfind('/');
    auto folder = slash == std::string::npos ? std::string() : ref.substr(0, slash);
    auto name = slash == std::string::npos ? ref : ref.substr(slash + 1);
    auto stem = name.substr(0, name.rfind('.'));
    // A file at the top searches `root` itself through a duplicate, because fdopendir takes over
    // the descriptor and closedir closes it, while `root` must stay open.
    auto directory = folder.empty() ? FileDescriptor(::dup(root))
                                    : openBeneath(root, folder, O_RDONLY | O_DIRECTORY);
    if (!directory)
        return {};
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(directory.release()), closedir);
    if (!entries)
        return {};
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    // Both sides are lowered byte by byte with std::tolower, so "SONG.LRC" matches a wanted
    // "song.lrc".
    const auto wanted = lower(stem + ".lrc");
    while (const dirent* entry = ::readdir(entries.get()))
        if (lower(entry->d_name) == wanted)
            return folder.empty() ? entry->d_name : folder + "/" + entry->d_name;
    return {};
}

DomainError unreadable() {
    return DomainError("Tavrin.LocalLibrary", 1, lyricsUnreadable);
}

// The lyric file `name` below `root`, read whole and parsed; refused when it is too large, not
// text in a known encoding, or holds no lyrics.
LrcLyrics lyricFile(int root, const std::string& name) {
    std::uint64_t size = 0;
    auto file = openRegularBeneath(root, name, &size);
    // The size filled in by openRegularBeneath is checked before the buffer is allocated.
    if (!file || size > largestLyricFile)
        throw unreadable();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    auto got = ::pread(file.get(), bytes.data(), bytes.size(), 0);
    // A short read is refused just like text in an unknown encoding.
    auto text = got == static_cast<ssize_t>(bytes.size()) ? decodeLyricFile(bytes) : std::nullopt;
    auto lyrics = text ? LrcLyrics::parse(*text) : std::nullopt;
    if (!lyrics)
        throw unreadable();
    return *lyrics;
}

// As the page takes them: timed lines, or the text.
Json asPage(const LrcLyrics& lyrics) {
    if (lyrics.lines.empty())
        return Json{{"text", lyrics.text}};
    // Timed lyrics send only the lines array of LrcLyrics' own payload.
    return Json{{"lines", lyrics.payload("")["lines"]}};
}

} // namespace

Json ownLyrics(int root, const std::string& ref) {
    if (auto name = lyricFileBeside(root, ref); !name.empty())
        return asPage(lyricFile(root, name));
    auto audio = openRegularBeneath(root, ref);
    if (!audio)
        return nullptr;
    auto text = embeddedLyrics(audio.get());
    // A lyric file that cannot be used throws. Tag lyrics only throw when too large; missing or
    // unparsable tag lyrics answer null.
    if (text && text->size() > largestLyricFile)
        throw unreadable();
    auto lyrics = text ? LrcLyrics::parse(*text) : std::nullopt;
    return lyrics ? asPage(*lyrics) : Json(nullptr);
}

void answerLyrics(SerialQueue& queue, std::function<Json()> read, BridgeReply reply) {
    queue.async(
        [read = std::move(read)]() -> std::pair<Json, std::string> {
            try {
                return {read(), ""};
            } catch (const std::exception& failure) {
                // Any std::exception, not only DomainError, becomes the reply's error message; an
                // empty message marks success in the pair.
                return {Json(), failure.what()};
            }
        },
        [reply = std::move(reply)](std::pair<Json, std::string> outcome) {
            if (outcome.second.empty())
                reply.value(outcome.first);
            else
                reply.error(outcome.second);
        });
}

} // namespace mirn::localfs
