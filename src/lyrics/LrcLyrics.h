#pragma once

#include "platform/Json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirn {

// Lyrics as listeners keep them beside their music: an LRC file, as people write it. Several time
// tags may lead one line, lines may come out of order, "[offset:±ms]" moves every time (a positive
// offset shows the lines sooner), metadata tags ("[ar:…]", "[ti:…]", …) are ignored, a second
// line with the same time is the first one's translation, and "<mm:ss.xx>" tags inside a line
// time its words. A file without any time tag is unsynchronised text.
struct LrcLyrics {
    struct Word {
        double time = 0;
        std::string text;
    };
    struct Line {
        // Seconds, 0 to 86400.
        double time = 0;
        std::string text;
        std::string translation;
        // Empty when the line does not time its words.
        std::vector<Word> words;
    };

    // Timed lines in time order; empty for unsynchronised lyrics.
    std::vector<Line> lines;
    // The text of unsynchronised lyrics, its lines joined with line feeds.
    std::string text;

    // Nothing when the text holds neither a timed line nor any text.
    static std::optional<LrcLyrics> parse(std::string_view utf8);

    // The lyrics payload for `track`: {"track", "lines": [{"time", "text", "translation"?,
    // "words"?: [{"time", "text"}]}]}.
    Json payload(const std::string& track) const;
};

// The largest lyric file read; a larger one is refused unread.
inline constexpr std::size_t largestLyricFile = 1 << 20;

// The text of a lyric file in UTF-8: UTF-8 with or without a byte order mark, UTF-16 with one,
// and GB18030 (which covers GBK) for anything that is not UTF-8. Nothing when the bytes are none
// of these.
std::optional<std::string> decodeLyricFile(std::string_view bytes);

} // namespace mirn
