/*
 * Tests MenuLyricTimeline, which keeps the lyric rows of one track. For a playback position it
 * answers with the current line or a DesktopLyricFrame holding the current and following lines
 * plus progress. replace takes a payload and the track it is meant for, and ignores payloads
 * naming another track; clear empties it. Rows are checked, sorted and capped by count and by a
 * text budget on the way in. The last test covers cleaning lines and translations to a length
 * limit.
 */
#include "lyrics/MenuLyricTimeline.h"

#include "platform/UnicodeText.h"

#include <gtest/gtest.h>

namespace mirn {
namespace {

// The translation key is left out entirely when none is given.
Json row(double time, const std::string& text, std::optional<std::string> translation = {}) {
    Json line{{"time", time}, {"text", text}};
    if (translation)
        line["translation"] = *translation;
    return line;
}

Json payload(const std::string& track, Json lines) {
    return {{"track", track}, {"lines", std::move(lines)}};
}

MenuLyricTimeline twoLines() {
    MenuLyricTimeline timeline;
    // Rows are given out of order to show that replace sorts them by time.
    timeline.replace(payload("one", {row(10, "第二句"), row(1, "第一句")}), "one");
    return timeline;
}

TEST(MenuLyricTimelineTest, LinesFollowThePositionOfTheirOwnTrack) {
    auto timeline = twoLines();
    // Before the first row's time there is no line. A row stays current from its time until the
    // next row begins, and a position for a track not loaded gives nothing.
    EXPECT_EQ(timeline.line("one", 0), std::nullopt);
    EXPECT_EQ(timeline.line("one", 1), "第一句");
    EXPECT_EQ(timeline.line("one", 2), "第一句");
    EXPECT_EQ(timeline.line("one", 11), "第二句");
    EXPECT_EQ(timeline.line("two", 11), std::nullopt);

    timeline.replace(payload("two", {row(0, "别的歌")}), "one");
    EXPECT_EQ(timeline.line("one", 11), "第二句") << "a payload for another track is ignored";
    timeline.clear();
    EXPECT_EQ(timeline.line("one", 11), std::nullopt);
}

TEST(MenuLyricTimelineTest, FramesCarryProgressAndTheNextLines) {
    auto timeline = twoLines();
    struct Case {
        double position, duration;
        DesktopLyricFrame frame;
    };
    // Progress is the position's share of the current row's span, up to the next row or, for the
    // last row, the track's end. At 5.5 it is (5.5 - 1) / (10 - 1) = 0.5, and at 13 it is (13 -
    // 10) / (16 - 10) = 0.5. Before the first row, the next two rows show with progress 0.
    // Negative or infinite positions give an empty frame, and progress stops at 1 past the end.
    for (const auto& c : std::vector<Case>{
             {5.5, 16, {"第一句", "第二句", "", 0.5, ""}},
             {13, 16, {"第二句", "", "", 0.5, ""}},
             {13, 0, {"第二句", "", "", 0.5, ""}},
             {0.5, 16, {"", "第一句", "第二句", 0, ""}},
             {-1, 16, {}},
             {std::numeric_limits<double>::infinity(), 16, {}},
             {40, 16, {"第二句", "", "", 1, ""}},
         })
        EXPECT_EQ(timeline.frame("one", c.position, c.duration), c.frame) << c.position;
    EXPECT_EQ(timeline.frame("two", 5.5, 16), DesktopLyricFrame{});
}

// A line that times its words: the sung part follows the words (characters of the words before
// the position whole, the word it is in by its time), not the line's time evenly.
TEST(MenuLyricTimelineTest, TimedWordsDriveTheSungPart) {
    Json timed = row(10, "故事的小黄花");
    timed["words"] = Json::parse(R"([{"time": 10, "text": "故事"}, {"time": 11, "text": "的"},
                                     {"time": 12, "text": "小黄花"}])");
    MenuLyricTimeline timeline;
    timeline.replace(payload("one", {timed, row(14, "从出生那年")}), "one");
    // Progress is sung characters over the line's six. At 10.5, half of the two-character first
    // word gives 1/6. At 13, the three-character last word runs from 12 to the next row at 14, so
    // 3 + 1.5 = 4.5 of 6.
    for (const auto& [position, sung] : std::vector<std::pair<double, double>>{{10, 0},
                                                                               {10.5, 1.0 / 6},
                                                                               {11, 2.0 / 6},
                                                                               {11.5, 2.5 / 6},
                                                                               {12, 3.0 / 6},
                                                                               {13, 4.5 / 6},
                                                                               {14, 0}})
        EXPECT_NEAR(timeline.frame("one", position, 20).progress, sung, 1e-9) << position;

    // Words out of order, before their line or malformed leave the line evenly timed.
    for (const char* words : {R"([{"time": 12, "text": "a"}, {"time": 11, "text": "b"}])",
                              R"([{"time": 9, "text": "a"}])", R"([{"time": 11}])"}) {
        Json line = row(10, "故事的小黄花");
        line["words"] = Json::parse(words);
        timeline.replace(payload("one", {line, row(14, "从出生那年")}), "one");
        // Timed evenly, position 11 is one of the four seconds before the next row, so progress is
        // 0.25.
        EXPECT_NEAR(timeline.frame("one", 11, 20).progress, 0.25, 1e-9) << words;
    }
}

TEST(MenuLyricTimelineTest, TranslationsShowInBilingualRowsOfTheirTrackOnly) {
    MenuLyricTimeline timeline;
    timeline.replace(payload("one", {row(1, "First", "第一句译文"), row(10, "Second")}), "one");
    using Texts = std::array<std::string, 3>;
    // In two-row bilingual mode, the second text is the current line's translation rather than the
    // next line, and it is empty when there is none.
    EXPECT_EQ(timeline.frame("one", 2, 0).displayTexts(2, true),
              (Texts{"First", "第一句译文", ""}));
    EXPECT_EQ(timeline.frame("one", 11, 0).displayTexts(2, true), (Texts{"Second", "", ""}));
    EXPECT_EQ(timeline.frame("one", 0, 0).displayTexts(2, true), (Texts{"", "", ""}));
    // A frame asked for another track carries no translation.
    EXPECT_EQ(timeline.frame("old", 2, 0).translation, "");
    EXPECT_EQ(timeline.line("one", 2), "First");
    // With one row and nothing current yet, the first slot shows the upcoming line instead of
    // staying empty.
    EXPECT_EQ(timeline.frame("one", 0, 0).displayTexts(1, false),
              (Texts{"First", "First", "Second"}));
    EXPECT_EQ(timeline.frame("one", 0, 0).displayTexts(2, false), (Texts{"", "First", "Second"}));

    // Replacing with a new track leaves none of the old translations.
    timeline.replace(payload("two", {row(0, "New song")}), "two");
    EXPECT_EQ(timeline.frame("two", 2, 0).translation, "");
    EXPECT_EQ(timeline.frame("two", 2, 0).current, "New song");
}

TEST(MenuLyricTimelineTest, PayloadLimitsAndRowChecks) {
    Json many = Json::array();
    for (int i = 0; i < 1501; ++i)
        many.push_back(row(i, "行"));
    MenuLyricTimeline timeline;
    timeline.replace(payload("one", many), "one");
    // More than 1500 rows refuse the whole payload and leave no rows; 1500 are accepted.
    EXPECT_TRUE(timeline.rows().empty()) << "1501 rows are refused whole";
    many.erase(many.end() - 1);
    timeline.replace(payload("one", many), "one");
    EXPECT_EQ(timeline.rows().size(), 1500u);

    // Rows with a time outside 0 to 86400, no text, or a non-number time are skipped, while an
    // empty text is kept. The sort is stable, so equal times keep payload order.
    timeline.replace(payload("one", {row(2, "b"),
                                     {{"time", -1}, {"text", "x"}},
                                     {{"time", 86400.5}, {"text", "x"}},
                                     {{"time", 3}},
                                     {{"time", "4"}, {"text", "x"}},
                                     row(2, "a-after-b"),
                                     row(1, "")}),
                     "one");
    ASSERT_EQ(timeline.rows().size(), 3u);
    EXPECT_EQ(timeline.rows()[0].text, "");
    EXPECT_EQ(timeline.rows()[1].text, "b");
    EXPECT_EQ(timeline.rows()[2].text, "a-after-b") << "equal times keep their order";

    timeline.replace(payload("one", {row(1, "kept"), "not an object"}), "one");
    // A lines array holding a non-object is refused and the previous rows stay. An empty array, by
    // contrast, clears them while the track stays set.
    EXPECT_EQ(timeline.rows().size(), 3u) << "lines that are not all objects are refused";
    timeline.replace(payload("one", Json::array()), "one");
    EXPECT_TRUE(timeline.rows().empty());
    EXPECT_EQ(timeline.track(), "one");
}

TEST(MenuLyricTimelineTest, TheBudgetDropsTheRestOfALongPayload) {
    Json lines = Json::array();
    std::string longText(160, 'x'); // 160 + 160 + 50 = 370 units a row
    for (int i = 0; i < 1000; ++i)
        lines.push_back(row(i, longText, longText));
    MenuLyricTimeline timeline;
    timeline.replace(payload("one", lines), "one");
    // The budget is 160000 units, so 160000 / 370 = 432 whole rows fit and the rest is dropped;
    // the last kept row is i = 431.
    EXPECT_EQ(timeline.rows().size(), 160000u / 370u);
    EXPECT_EQ(timeline.rows().back().time, 431);
}

TEST(LyricTextTest, CleansLinesAndTranslations) {
    struct Case {
        std::string input;
        std::string line;
        std::string translation;
    };
    const std::string family = "e\u0301"; // one user-perceived character of two code points
    std::string longLine;
    for (int i = 0; i < 200; ++i)
        longLine += "歌";
    std::string first160;
    for (int i = 0; i < 160; ++i)
        first160 += "歌";
    std::string families; // 161 characters, 322 code points
    for (int i = 0; i < 161; ++i)
        families += family;
    // Lines keep only the first line of the input, while translations join lines with a space. A
    // run of control or zero-width characters becomes one space, and ideographic spaces are
    // trimmed like ASCII ones.
    for (const auto& c : std::vector<Case>{
             {"第一行\n第二行", "第一行", "第一行 第二行"},
             {"a\r\nb", "a", "a b"},
             {"a\u2028b", "a", "a b"},
             {"  \t tabs and spaces \t ", "tabs and spaces", "tabs and spaces"},
             {"a\x01\x02\x03"
              "b",
              "a b", "a b"},
             {"zero\u200Bwidth", "zero width", "zero width"},
             {"\u3000全角空格\u3000", "全角空格", "全角空格"},
             {longLine, first160, first160},
             {families, families.substr(0, family.size() * 160),
              families.substr(0, family.size() * 160)},
         }) {
        // The limit counts user-perceived characters, not bytes or code points: 200 three-byte
        // characters cut to 160, and 161 two-code-point characters cut to 160 whole ones.
        EXPECT_EQ(unicode::cleanLine(c.input, 160), c.line) << c.input;
        EXPECT_EQ(unicode::cleanTranslation(c.input, 160), c.translation) << c.input;
    }
}

} // namespace
} // namespace mirn
