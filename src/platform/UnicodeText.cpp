/*
 * Cleans UTF-8 text with ICU: a code-point walker that reads malformed bytes as U+FFFD drives the
 * line-break, control and space tests, and a cached grapheme iterator cuts prefixes. cleanLine and
 * cleanTranslation cut first, then turn control runs into spaces, then trim, so spaces made from
 * controls at the ends are trimmed too.
 */
#include "platform/UnicodeText.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace mirn::unicode {

namespace {
bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Line breaks count too, so that a translation's breaks of any kind become spaces.
bool isControl(UChar32 c) {
    if (isLineBreak(c))
        return true;
    auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isSpaceOrTab(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Calls `visit(codePoint, start, end)` for each code point; malformed bytes read as U+FFFD.
template <typename Visit> void forEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        int32_t start = offset;
        UChar32 c;
        // U8_NEXT moves offset past one code point or past the malformed bytes, and makes c
        // negative for those.
        U8_NEXT(bytes, offset, length, c);
        if (c < 0)
            c = 0xFFFD;
        if (!visit(c, static_cast<std::size_t>(start), static_cast<std::size_t>(offset)))
            return;
    }
}
} // namespace

std::string firstLine(std::string_view text) {
    std::size_t end = text.size();
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t) {
        if (!isLineBreak(c))
            return true;
        // The cut is at the break's first byte: "a\r\nb" gives "a".
        end = start;
        return false;
    });
    return std::string(text.substr(0, end));
}

std::string prefixCharacters(std::string_view text, std::size_t limit) {
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Creating an iterator loads its rules; one per thread is reused for every call.
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failed creation caches null, so later calls on this thread return the text uncut.
        return U_FAILURE(status) ? nullptr : std::move(iterator);
    }();
    if (!characters)
        return std::string(text);
    characters->setText(unicode);
    int32_t end = characters->first();
    // Each step moves end one cluster on; limit 0 leaves it at 0, an empty result.
    for (std::size_t count = 0; count < limit; ++count) {
        int32_t next = characters->next();
        // Fewer than limit clusters: the text comes back as it was.
        if (next == icu::BreakIterator::DONE)
            return std::string(text);
        end = next;
    }
    std::string prefix;
    // end is a UTF-16 index, so the cut is made on the UnicodeString and turned back into UTF-8.
    unicode.tempSubString(0, end).toUTF8String(prefix);
    return prefix;
}

std::string replaceControlRuns(std::string_view text) {
    std::string result;
    bool inRun = false;
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (isControl(c)) {
            // Only a run's first control adds a space: "a\r\n\tb" gives "a b".
            if (!inRun)
                result += ' ';
            inRun = true;
        } else {
            // The original bytes are copied, so malformed input keeps its bytes here.
            result.append(text.substr(start, end - start));
            inRun = false;
        }
        return true;
    });
    return result;
}

std::string trimSpaces(std::string_view text) {
    std::size_t first = text.size(), last = 0;
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (!isSpaceOrTab(c)) {
            first = std::min(first, start);
            last = end;
        }
        return true;
    });
    // Empty or all-space text leaves first at the size and last at 0, giving an empty string.
    return first >= last ? std::string() : std::string(text.substr(first, last - first));
}

std::string cleanLine(std::string_view text, std::size_t limit) {
    return trimSpaces(replaceControlRuns(prefixCharacters(firstLine(text), limit)));
}

std::string cleanTranslation(std::string_view text, std::size_t limit) {
    return trimSpaces(replaceControlRuns(prefixCharacters(text, limit)));
}

} // namespace mirn::unicode
