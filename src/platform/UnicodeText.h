#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Cleaning of texts that arrive from the site or the page: lyric lines, titles, messages (UTF-8
// in, UTF-8 out).
namespace mirn::unicode {

// The part before the first line break (LF, VT, FF, CR, NEL, LS, PS).
std::string firstLine(std::string_view text);
// The first `limit` user-perceived characters (grapheme clusters).
std::string prefixCharacters(std::string_view text, std::size_t limit);
// Every run of control characters (Unicode Cc and Cf, and line breaks) becomes one space.
std::string replaceControlRuns(std::string_view text);
// Without spaces (Unicode Zs) and tabs at either end.
std::string trimSpaces(std::string_view text);

// A lyric line: first line, at most `limit` characters, control runs as spaces, trimmed.
std::string cleanLine(std::string_view text, std::size_t limit);
// A translation: as a line, but line breaks become spaces instead of ending it.
std::string cleanTranslation(std::string_view text, std::size_t limit);

} // namespace mirn::unicode
