/*
 * Parses LRC text into time-ordered lines and decodes the bytes of a lyric file into UTF-8. parse
 * splits the input on line feeds and reads each line with readLine. readLine collects the leading
 * bracket tags through timeOf and offsetOf, and splitWords strips the inline angle-bracket word
 * tags. The last offset tag read, on whatever line, then shifts every time, and the lines are
 * sorted and merged by time. Untimed lines are kept as plain text only when no timed line exists.
 * decodeLyricFile honours or strips a byte order mark and falls back to GB18030 through ICU when
 * the bytes are not valid UTF-8.
 */
#include "lyrics/LrcLyrics.h"

#include "platform/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace mirn {

namespace {

// Upper bound in seconds for every line and word time after the offset shift; clampedTime keeps
// times within 0 to this.
constexpr double longestTime = 86400;

// "mm:ss", "mm:ss.xx" (any number of fraction digits) or "mm:ss:xx", minutes of any length;
// nothing for anything else.
std::optional<double> timeOf(std::string_view tag) {
    auto colon = tag.find(':');
    // A colon at position 0 means an empty minute field, as in ":12", which is refused.
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    // Accepts one to nine ASCII digits only, so signs and spaces are refused and the value always
    // fits a long.
    auto number = [](std::string_view digits) -> std::optional<long> {
        long value = 0;
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    };
    auto minutes = number(tag.substr(0, colon));
    auto rest = tag.substr(colon + 1);
    // The fraction may follow a '.' or a ':'; the seconds run up to it, or to the end when there
    // is none.
    auto split = rest.find_first_of(".:");
    auto seconds = number(rest.substr(0, split));
    // Seconds must be under 60, while minutes are bounded only by the nine-digit limit.
    if (!minutes || !seconds || *seconds >= 60)
        return std::nullopt;
    double fraction = 0;
    if (split != std::string_view::npos) {
        auto digits = rest.substr(split + 1);
        auto value = number(digits);
        if (!value)
            return std::nullopt;
        // The fraction's scale comes from its digit count, not its value: "01:02.5" adds 0.5,
        // "01:02.50" also 0.5, and "01:02.050" adds 0.05. A trailing separator with no digits, as
        // in "01:02.", fails in number.
        fraction = static_cast<double>(*value) / std::pow(10.0, static_cast<double>(digits.size()));
    }
    return static_cast<double>(*minutes) * 60 + static_cast<double>(*seconds) + fraction;
}

// "[offset:+500]" in milliseconds.
std::optional<double> offsetOf(std::string_view tag) {
    constexpr std::string_view name = "offset:";
    if (!tag.starts_with(name))
        return std::nullopt;
    auto value = tag.substr(name.size());
    // Leading spaces and one '+' are skipped; a '-' is left for from_chars, so negative offsets
    // parse. Anything after the digits refuses the tag, and "+500" gives 0.5 seconds.
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    if (value.starts_with('+'))
        value.remove_prefix(1);
    long milliseconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), milliseconds);
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return static_cast<double>(milliseconds) / 1000;
}

// Drops one trailing carriage return so CRLF files read like LF ones.
std::string_view withoutCarriageReturn(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// One source line: a copy of the line is made for each leading time in times. onlyTags marks a
// line whose tags held no time, such as a metadata line, and parse drops it.
struct SourceLine {
    std::vector<double> times;
    std::string text;
    std::vector<LrcLyrics::Word> words;
    bool onlyTags = false;
};

// The words of a line timed by "<mm:ss.xx>" tags, and the line's text without the tags.
void splitWords(std::string_view body, SourceLine& line) {
    std::string text;
    std::optional<double> wordTime;
    std::string word;
    // Text before the first time tag joins the line's text but belongs to no word, because
    // wordTime is still unset; empty words are never kept.
    auto flush = [&] {
        if (wordTime && !word.empty())
            line.words.push_back({*wordTime, word});
        word.clear();
    };
    while (!body.empty()) {
        auto open = body.find('<');
        auto close = open == std::string_view::npos ? open : body.find('>', open);
        auto time = close == std::string_view::npos
                        ? std::nullopt
                        : timeOf(body.substr(open + 1, close - open - 1));
        if (!time) {
            // When the '<' starts no valid time tag, it is kept literally and scanning resumes
            // just after it. Without any '<' the rest is taken whole. For example
            // "<00:01.00>Hel<00:01.50>lo" gives words {1, "Hel"} and {1.5, "lo"} and the text
            // "Hello".
            auto upTo = open == std::string_view::npos ? body.size() : open + 1;
            text.append(body.substr(0, upTo));
            word.append(body.substr(0, upTo));
            body.remove_prefix(upTo);
            continue;
        }
        text.append(body.substr(0, open));
        word.append(body.substr(0, open));
        flush();
        wordTime = time;
        body.remove_prefix(close + 1);
    }
    flush();
    line.text = std::move(text);
}

// One line of the file: its leading tags and its text.
SourceLine readLine(std::string_view line, std::optional<double>& offset) {
    SourceLine read;
    bool tagged = false;
    // Tags are consumed until one lacks a closing bracket; that unclosed '[' and what follows stay
    // in the text. Offset tags update the caller's shared offset, and any other tag is skipped.
    while (line.starts_with('[')) {
        auto close = line.find(']');
        if (close == std::string_view::npos)
            break;
        auto tag = line.substr(1, close - 1);
        if (auto time = timeOf(tag))
            read.times.push_back(*time);
        else if (auto moved = offsetOf(tag))
            offset = moved;
        tagged = true;
        line.remove_prefix(close + 1);
    }
    splitWords(line, read);
    read.onlyTags = tagged && read.times.empty();
    return read;
}

double clampedTime(double time) {
    return std::clamp(time, 0.0, longestTime);
}

} // namespace

std::optional<LrcLyrics> LrcLyrics::parse(std::string_view utf8) {
    std::vector<SourceLine> source;
    std::optional<double> offset;
    // Running while start <= size makes a trailing line feed yield a final empty line; empty input
    // yields one empty line.
    for (std::size_t start = 0; start <= utf8.size();) {
        auto end = std::min(utf8.find('\n', start), utf8.size());
        source.push_back(readLine(withoutCarriageReturn(utf8.substr(start, end - start)), offset));
        start = end + 1;
    }
    // The offset is subtracted, so "[offset:+500]" turns "[00:10.00]" into 9.5 seconds; a result
    // below 0 clamps to 0.
    double shift = offset.value_or(0);
    LrcLyrics lyrics;
    std::vector<Line> timed;
    std::vector<std::string> plain;
    for (auto& line : source) {
        if (line.onlyTags)
            continue;
        if (line.times.empty()) {
            plain.push_back(unicode::trimSpaces(line.text));
            continue;
        }
        for (double time : line.times) {
            // Each time tag makes its own copy of the text and the words; the word times get the
            // same shift and clamp.
            Line made{clampedTime(time - shift), unicode::trimSpaces(line.text), {}, line.words};
            for (auto& word : made.words)
                word.time = clampedTime(word.time - shift);
            timed.push_back(std::move(made));
        }
    }
    // In time order, keeping the file's order among lines of the same time: the second is the
    // first one's translation, and any further ones are dropped.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const Line& a, const Line& b) { return a.time < b.time; });
    for (auto& line : timed) {
        // For lines of equal time, the second becomes the translation only when both have text and
        // none is set yet. An empty first line is replaced by the later one, and any other line of
        // that time is dropped.
        if (!lyrics.lines.empty() && lyrics.lines.back().time == line.time) {
            auto& first = lyrics.lines.back();
            if (first.translation.empty() && !line.text.empty() && !first.text.empty())
                first.translation = line.text;
            else if (first.text.empty())
                first = std::move(line);
            continue;
        }
        lyrics.lines.push_back(std::move(line));
    }
    // Plain text counts only without timed lines. Empty lines at either end are trimmed, but those
    // between text lines are kept.
    if (lyrics.lines.empty()) {
        while (!plain.empty() && plain.back().empty())
            plain.pop_back();
        auto first = std::find_if(plain.begin(), plain.end(), [](auto& l) { return !l.empty(); });
        for (auto it = first; it != plain.end(); ++it)
            lyrics.text += (it == first ? "" : "\n") + *it;
        if (lyrics.text.empty())
            return std::nullopt;
    }
    return lyrics;
}

// The translation and words keys appear only when non-empty; the text of unsynchronised lyrics is
// not part of the payload.
Json LrcLyrics::payload(const std::string& track) const {
    Json rows = Json::array();
    for (const auto& line : lines) {
        Json row{{"time", line.time}, {"text", line.text}};
        if (!line.translation.empty())
            row["translation"] = line.translation;
        if (!line.words.empty()) {
            row["words"] = Json::array();
            for (const auto& word : line.words)
                row["words"].push_back({{"time", word.time}, {"text", word.text}});
        }
        rows.push_back(std::move(row));
    }
    return Json{{"track", track}, {"lines", std::move(rows)}};
}

namespace {

// `bytes` in the encoding ICU names `charset`, as UTF-8; nothing when a byte is not of it.
std::optional<std::string> converted(std::string_view bytes, const char* charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status),
                                                                 ucnv_close);
    if (U_FAILURE(status))
        return std::nullopt;
    // The stop callback makes an invalid or unmappable byte sequence fail the whole conversion
    // instead of being replaced.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    icu::UnicodeString text;
    auto* buffer = text.getBuffer(static_cast<int32_t>(bytes.size()) + 1);
    auto written = ucnv_toUChars(converter.get(), buffer, static_cast<int32_t>(bytes.size()) + 1,
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    // On failure no units are kept, and the function then returns nothing.
    text.releaseBuffer(U_SUCCESS(status) ? written : 0);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace

std::optional<std::string> decodeLyricFile(std::string_view bytes) {
    // The size limit is checked first. A UTF-8 mark is stripped and the rest still validated,
    // while a UTF-16 mark fixes the encoding outright.
    if (bytes.size() > largestLyricFile)
        return std::nullopt;
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    else if (bytes.starts_with("\xFF\xFE"))
        return converted(bytes.substr(2), "UTF-16LE");
    else if (bytes.starts_with("\xFE\xFF"))
        return converted(bytes.substr(2), "UTF-16BE");
    if (json::isValidUtf8(bytes))
        return std::string(bytes);
    return converted(bytes, "GB18030");
}

} // namespace mirn
