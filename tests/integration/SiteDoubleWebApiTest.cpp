// The site double's web API for the client page: sessions (and a browser signed in before), the
// catalogue, lyrics, stream paths for the listener's paired helper, and the chat room.
#include "support/SiteDoubleProcess.h"

#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

// One double process serves the whole suite through a static pointer. Each test therefore gets its
// state from the reset and fresh session made in SetUp.
class SiteDoubleWebApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { double_ = new SiteDoubleProcess(); }
    static void TearDownTestSuite() {
        delete double_;
        double_ = nullptr;
    }
    void SetUp() override {
        double_->reset();
        // The control API opens a session for "demo" and answers its cookie, which is turned into
        // a ready header line.
        cookie =
            "Cookie: " + double_->control("POST", "web/session", R"({"account":"demo"})")["cookie"]
                             .get<std::string>();
    }
    Json get(const std::string& path) { return double_->fetch("GET", path, "", {cookie}); }
    Json post(const std::string& path, const Json& body) {
        return double_->fetch("POST", path, body.dump(), {cookie});
    }

    // Declared inline static, so the pointer needs no definition outside the class.
    inline static SiteDoubleProcess* double_ = nullptr;
    std::string cookie;
};

TEST_F(SiteDoubleWebApiTest, SessionsComeFromTheLoginOrTheControlApi) {
    // fetch with an empty header list sends no cookie, which is how requests without a session are
    // made.
    EXPECT_EQ(double_->fetch("GET", "/api/drive/netease/session", "", {}),
              (Json{{"error", "未登录。"}}));
    EXPECT_EQ(get("/api/drive/netease/session"),
              (Json{{"account", "demo"}, {"nickname", "演示听众"}}));
    EXPECT_EQ(double_->fetch("POST", "/api/drive/netease/login",
                             R"({"account":"demo","password":"wrong"})", {}),
              (Json{{"error", "账号或密码错误。"}}));
    EXPECT_EQ(double_->fetch("POST", "/api/drive/netease/login",
                             R"({"account":"demo","password":"demo"})", {}),
              (Json{{"account", "demo"}, {"nickname", "演示听众"}}));
    // The successful login above set no cookie for later fetches, so this cookieless request still
    // has no session.
    EXPECT_EQ(double_->fetch("GET", "/api/drive/netease/playlists", "", {}),
              (Json{{"error", "未登录。"}}))
        << "the catalogue needs a session";
    // Logging out ends the session behind the cookie from SetUp.
    post("/api/drive/netease/logout", Json::object());
    EXPECT_EQ(get("/api/drive/netease/session"), (Json{{"error", "未登录。"}}));

    // A browser that signed in before: requests without a session are the account's.
    double_->control("POST", "web/signed-in", R"({"account":"demo"})");
    EXPECT_EQ(double_->fetch("GET", "/api/drive/netease/session", "", {}),
              (Json{{"account", "demo"}, {"nickname", "演示听众"}}));
    // An empty account switches the signed-in browser off again.
    double_->control("POST", "web/signed-in", R"({"account":""})");
    EXPECT_EQ(double_->fetch("GET", "/api/drive/netease/session", "", {}),
              (Json{{"error", "未登录。"}}));
}

TEST_F(SiteDoubleWebApiTest, TheCatalogueHasPlaylistsOfRealisticSongs) {
    auto playlists = get("/api/drive/netease/playlists")["playlists"];
    ASSERT_EQ(playlists.size(), 8u);
    std::size_t total = 0, withoutLyrics = 0, longTitles = 0, markup = 0;
    for (const auto& playlist : playlists) {
        auto page = get("/api/drive/netease/playlist/" + playlist["id"].get<std::string>());
        // Each playlist page's total must match the count given in the list.
        EXPECT_EQ(page["total"], playlist["count"]);
        for (const auto& song : page["songs"]) {
            ++total;
            withoutLyrics += song["lyrics"] == false;
            // size() counts bytes, so the threshold is 60 UTF-8 bytes, about 20 CJK characters.
            longTitles += song["title"].get<std::string>().size() > 60;
            markup += song["title"] == "<img src=x onerror=alert(1)>";
            EXPECT_GE(song["duration"].get<int>(), 150);
        }
    }
    EXPECT_EQ(total, 320u);
    EXPECT_GT(withoutLyrics, 0u);
    EXPECT_GT(longTitles, 0u);
    EXPECT_EQ(markup, 1u) << "one title that must show as text";
    // Offset 35 with limit 10 returns 5 songs, so playlist 501 holds 40. First id 1036 fits songs
    // numbered from 1001 in order: index 35 is 1001 + 35.
    auto paged = get("/api/drive/netease/playlist/501?offset=35&limit=10");
    EXPECT_EQ(paged["songs"].size(), 5u);
    EXPECT_EQ(paged["songs"][0]["id"], "1036");
    EXPECT_EQ(get("/api/drive/netease/playlist/999"), (Json{{"error", "没有这个歌单。"}}));
}

TEST_F(SiteDoubleWebApiTest, LyricsComeInOrderWithTranslationsWhereTheSongHasThem) {
    auto bilingual = get("/api/drive/netease/song/1001/lyrics");
    EXPECT_EQ(bilingual["track"], "1001");
    ASSERT_GT(bilingual["lines"].size(), 10u);
    EXPECT_EQ(bilingual["lines"][0], (Json{{"time", 2},
                                           {"text", "风吹过街角的路灯"},
                                           {"translation", "The wind passes the corner lamp"}}));
    // Line times must ascend.
    EXPECT_LT(bilingual["lines"][0]["time"], bilingual["lines"][1]["time"]);
    EXPECT_FALSE(get("/api/drive/netease/song/1002/lyrics")["lines"][0].contains("translation"));
    EXPECT_TRUE(get("/api/drive/netease/song/1004/lyrics")["lines"].empty()) << "no lyrics";
    EXPECT_EQ(get("/api/drive/netease/song/77/lyrics"), (Json{{"error", "没有这首歌。"}}));
}

TEST_F(SiteDoubleWebApiTest, SearchFindsSongsByTitleOrArtist) {
    // "晴天", percent-encoded as a page sends it.
    auto found = get("/api/drive/netease/search?q=%E6%99%B4%E5%A4%A9")["songs"];
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0]["id"], "1001");
    EXPECT_EQ(found[0]["title"], "晴天");
    auto sunny = get("/api/drive/netease/search?q=%E6%99%B4&limit=100");
    // Every result for the one-character query must contain it in its title.
    for (const auto& song : sunny["songs"])
        EXPECT_NE(song["title"].get<std::string>().find("晴"), std::string::npos);
    // At most 50 songs even when the limit asks for 100.
    EXPECT_LE(get("/api/drive/netease/search?q=a&limit=100")["songs"].size(), 50u);
    EXPECT_EQ(get("/api/drive/netease/search?q=zzzz")["songs"], Json::array());
    EXPECT_EQ(get("/api/drive/netease/search?q="), (Json{{"error", "请输入要搜索的内容。"}}));
    // Search needs a session.
    EXPECT_EQ(double_->fetch("GET", "/api/drive/netease/search?q=a", "", {}),
              (Json{{"error", "未登录。"}}));
}

TEST_F(SiteDoubleWebApiTest, StreamsAreForTheListenersPairedHelper) {
    EXPECT_EQ(post("/api/drive/netease/song/1001/stream", Json::object()),
              (Json{{"error", "本地音频尚未配对。"}}));
    // The header marks the caller as a helper; the answer carries the pairing code.
    auto helper = double_->fetch("POST", "/api/drive/native/register", "{}", {"X-Mirn-Helper: 1"});
    // Claiming with the session cookie ties the registration to the signed-in account.
    post("/api/drive/native/claim", {{"code", helper["code"]}});
    auto registrations = double_->control("GET", "native/registrations");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]["account"], "demo") << "the signed-in listener claims the code";
    auto stream = post("/api/drive/netease/song/1001/stream", Json::object());
    auto path = stream["path"].get<std::string>();
    EXPECT_EQ(path.rfind("/api/drive/native/stream/", 0), 0u);
    // The path is the stream prefix followed by exactly 32 characters.
    EXPECT_EQ(path.size(), std::string("/api/drive/native/stream/").size() + 32);
    EXPECT_EQ(stream["duration"], 150);
}

TEST_F(SiteDoubleWebApiTest, TheChatRoomKeepsTextAndImages) {
    // After the reset, message ids start at 1.
    EXPECT_EQ(post("/api/drive/chat/messages", {{"text", "你好"}}), (Json{{"id", 1}}));
    EXPECT_EQ(post("/api/drive/chat/messages", {{"image", "data:image/png;base64,iVBORw0KGgo="}}),
              (Json{{"id", 2}}));
    EXPECT_EQ(post("/api/drive/chat/messages", {{"image", "data:text/html,<b>"}}),
              (Json{{"error", "消息无效。"}}));
    // after=1 asks for messages newer than id 1. A single message there shows the rejected post
    // was not stored.
    auto room = get("/api/drive/chat/messages?after=1");
    EXPECT_EQ(room["room"], "room-demo");
    ASSERT_EQ(room["messages"].size(), 1u);
    EXPECT_EQ(room["messages"][0]["author"], "demo");
    EXPECT_TRUE(room["messages"][0].contains("image"));
}

} // namespace
} // namespace mirn::testing
