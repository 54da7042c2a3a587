/*
 * Holds the rows of a lyrics payload for one track and turns a playback position into the frame
 * the lyric views draw. replace validates the payload, caps it by maximumRows and a byte budget,
 * and stores the rows sorted by time. frame finds the current row with rowsStartedBy's binary
 * search. It measures progress by timed words through sungByWords when the row has any, else
 * linearly up to the next row's start. line gives only the current text. Until replace accepts a
 * payload for the track being asked about, frame and line return nothing.
 */
#include "lyrics/MenuLyricTimeline.h"

#include "platform/UnicodeText.h"

#include <algorithm>
#include <cmath>

namespace mirn {

namespace {
// Seconds the last row is taken to last when the duration is not finite or not past its start.
constexpr double lastLineLength = 6;
// Fixed per-row cost added to its string sizes when replace charges rows against the budget.
constexpr std::size_t rowOverhead = 50;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so the two bytes of "é"
// count once.
std::size_t codePoints(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

// The line's timed words, when they are all well formed, in order and start with the line or
// after it; else none.
std::vector<MenuLyricTimeline::Word> wordsFrom(const Json& element, double lineTime) {
    // A single bad word discards every word: too many words, a time outside 0 to 86400 or before
    // the previous word or line, or text over four bytes per allowed character. The row then falls
    // back to linear progress.
    auto given = json::arrayOfObjects(element, "words");
    if (!given || given->size() > MenuLyricTimeline::maximumWords)
        return {};
    std::vector<MenuLyricTimeline::Word> words;
    double previous = lineTime;
    for (const auto& word : *given) {
        auto time = json::numberWithin(word, "time", 0, 86400);
        auto text = json::string(word, "text");
        if (!time || !text || *time < previous ||
            text->size() > 4 * MenuLyricTimeline::maximumCharacters)
            return {};
        previous = *time;
        words.push_back({*time, codePoints(*text)});
    }
    return words;
}

std::optional<MenuLyricTimeline::Row> rowFrom(const Json& element) {
    // Rows without a time in 0 to 86400 or without text are dropped. A missing translation becomes
    // empty, and both strings are cleaned and capped at maximumCharacters.
    auto time = json::numberWithin(element, "time", 0, 86400);
    auto text = json::string(element, "text");
    if (!time || !text)
        return std::nullopt;
    return MenuLyricTimeline::Row{
        *time, unicode::cleanLine(*text, MenuLyricTimeline::maximumCharacters),
        unicode::cleanTranslation(json::string(element, "translation").value_or(""),
                                  MenuLyricTimeline::maximumCharacters),
        wordsFrom(element, *time)};
}

// How much of a row is sung at `position` when its words are timed: the words before it whole,
// the word it is in by the time it has had, out of all the row's characters.
std::optional<double> sungByWords(const MenuLyricTimeline::Row& row, double position, double end) {
    std::size_t total = 0;
    for (const auto& word : row.words)
        total += word.characters;
    if (total == 0)
        return std::nullopt;
    double sung = 0;
    // Each word runs until the next word starts; the last runs until the row's end, or ends at its
    // own start when the row ends earlier. With words of 2 and 3 characters at 10 and 11, end 13
    // and position 12, the first counts whole and the second half: 3.5 / 5 = 0.7.
    for (std::size_t k = 0; k < row.words.size(); ++k) {
        double start = row.words[k].time;
        double finish = k + 1 < row.words.size() ? row.words[k + 1].time : std::max(end, start);
        if (position >= finish) {
            sung += static_cast<double>(row.words[k].characters);
            continue;
        }
        // A word not yet begun or of zero length adds nothing, and the scan stops at the first
        // unfinished word.
        if (position > start && finish > start)
            sung += static_cast<double>(row.words[k].characters) * (position - start) /
                    (finish - start);
        break;
    }
    return std::clamp(sung / static_cast<double>(total), 0.0, 1.0);
}
} // namespace

void MenuLyricTimeline::replace(const Json& payload, const std::string& currentTrack) {
    auto track = json::string(payload, "track");
    // A payload for another or an empty track, or one with too many lines, is ignored and the
    // stored rows stay.
    if (!track || track->empty() || *track != currentTrack)
        return;
    auto lines = json::arrayOfObjects(payload, "lines");
    if (!lines || lines->size() > maximumRows)
        return;
    std::vector<Row> kept;
    std::size_t spent = 0;
    for (const auto& element : *lines) {
        auto row = rowFrom(element);
        if (!row)
            continue;
        std::size_t cost = row->text.size() + row->translation.size() + rowOverhead +
                           row->words.size() * sizeof(Word);
        // Rows are charged in payload order, and the first that does not fit ends reading, even if
        // later rows are smaller. Sorting comes after, and the stable sort keeps the payload order
        // for equal times.
        if (spent + cost > budget)
            break;
        spent += cost;
        kept.push_back(std::move(*row));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Row& a, const Row& b) { return a.time < b.time; });
    m_track = *track;
    m_rows = std::move(kept);
}

// Binary search for the count of rows whose time is at most position: rows at 0, 5 and 10 with
// position 5 give 2.
std::size_t MenuLyricTimeline::rowsStartedBy(double position) const {
    std::size_t low = 0, high = m_rows.size();
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        if (position >= m_rows[middle].time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

DesktopLyricFrame MenuLyricTimeline::frame(const std::string& track, double position,
                                           double duration) const {
    if (track.empty() || track != m_track || !std::isfinite(position) || position < 0 ||
        m_rows.empty())
        return {};
    std::size_t started = rowsStartedBy(position);
    // Before the first row there is no current line; the first row shows as the next one, with
    // progress 0.
    if (started == 0)
        return {"", m_rows[0].text, m_rows.size() > 1 ? m_rows[1].text : "", 0, ""};
    std::size_t i = started - 1;
    DesktopLyricFrame frame;
    frame.current = m_rows[i].text;
    frame.translation = m_rows[i].translation;
    double start = m_rows[i].time;
    double end;
    if (i + 1 < m_rows.size()) {
        end = m_rows[i + 1].time;
        frame.next = m_rows[i + 1].text;
    } else {
        end = std::isfinite(duration) && duration > start ? duration : start + lastLineLength;
    }
    if (i + 2 < m_rows.size())
        frame.following = m_rows[i + 2].text;
    if (auto sung = sungByWords(m_rows[i], position, end)) {
        frame.progress = *sung;
    } else if (end <= start) {
        frame.progress = 1;
    } else {
        // Linear progress is capped at 1, and a NaN or negative result reads as 0.
        double progress = std::min((position - start) / (end - start), 1.0);
        frame.progress = std::isnan(progress) || progress < 0 ? 0 : progress;
    }
    return frame;
}

std::optional<std::string> MenuLyricTimeline::line(const std::string& track,
                                                   double position) const {
    // A duration of 0 is passed because only the current text is used; an empty current line, as
    // before the first row, gives nothing.
    auto current = frame(track, position, 0).current;
    return current.empty() ? std::nullopt : std::optional(current);
}

} // namespace mirn
