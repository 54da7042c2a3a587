#pragma once

#include <string>
#include <vector>

namespace mirn {

// The lyric rows of the current track. FIXME: rows and frames arrive with the lyric timeline;
// for now it only holds the track it belongs to.
class MenuLyricTimeline {
public:
    struct Row {
        double time = 0;
        std::string text;
    };

    void clear() {
        m_track.clear();
        m_rows.clear();
    }
    const std::string& track() const { return m_track; }
    const std::vector<Row>& rows() const { return m_rows; }

private:
    std::string m_track;
    std::vector<Row> m_rows;
};

} // namespace mirn
