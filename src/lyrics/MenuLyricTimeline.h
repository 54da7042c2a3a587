#pragma once

#include "lyrics/DesktopLyricFrame.h"
#include "platform/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace mirn {

// The cleaned lyric rows of one track, in time order. Answers which line is current at a
// position and what the floating panel shows; every answer is tied to the track id. Main thread.
class MenuLyricTimeline {
public:
    // A timed word of a row: when it starts, and how many characters of the row it sings.
    struct Word {
        double time = 0;
        std::size_t characters = 0;
    };
    struct Row {
        double time = 0;
        std::string text;
        std::string translation;
        // In time order; empty when the lyrics do not time the row's words.
        std::vector<Word> words;
    };

    static constexpr std::size_t maximumRows = 1500;
    static constexpr std::size_t maximumCharacters = 160;
    static constexpr std::size_t budget = 160000;
    static constexpr std::size_t maximumWords = 160;

    // Takes a lyrics payload for `currentTrack`; anything else is ignored whole. A line may time
    // its words ("words": [{"time", "text"}], in time order from the line's own time): the
    // panel's sung part then follows them instead of running evenly through the line.
    void replace(const Json& payload, const std::string& currentTrack);
    std::optional<std::string> line(const std::string& track, double position) const;
    DesktopLyricFrame frame(const std::string& track, double position, double duration) const;
    void clear() {
        m_track.clear();
        m_rows.clear();
    }

    const std::string& track() const { return m_track; }
    const std::vector<Row>& rows() const { return m_rows; }

private:
    // The number of rows whose time is at most `position`.
    std::size_t rowsStartedBy(double position) const;

    std::string m_track;
    std::vector<Row> m_rows;
};

} // namespace mirn
