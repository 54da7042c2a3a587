/*
 * Plays the site's web-client API from data generated at construction: 320 songs and eight
 * playlists of 40, with sessions, a fallback signed-in account and one chat room per account kept
 * in memory. handle matches fixed paths, resolves the account once and passes playlist, search,
 * lyrics and stream paths to catalogue, which demands an account before answering. control serves
 * the test commands, and reset drops sessions, rooms, the fallback and added playlists. Changing
 * state sits under m_mutex; m_songs is only filled in the constructor, so lookups read it without
 * the lock.
 */
#include "WebApi.h"

#include "Replies.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace sitedouble {

namespace {

constexpr const char* cookieName = "mirn_session";
// Most songs one playlist page returns, whatever limit asks.
constexpr std::size_t largestPage = 200;
// Longest accepted image data URL in bytes, its prefix included (28 MiB).
constexpr std::size_t largestImage = 28 * 1024 * 1024;

const std::vector<std::string> titles{
    "晴天",     "海边的风",   "夜航星",   "城南旧事",       "雨后的街道", "告白气球", "遥远的她",
    "星河万里", "山丘",       "旧梦一场", "白月光与朱砂痣", "下一站天后", "故乡的云", "时间的歌",
    "平凡之路", "漫长的告白", "冬眠",     "红豆",           "春风十里",   "南方姑娘"};
const std::vector<std::string> artists{"林夕乐队", "陈小春", "周深", "王菲",
                                       "朴树",     "赵雷",   "李健", "莫文蔚"};
const std::vector<std::string> phrases{"风吹过街角的路灯", "我们走过漫长的夏天", "你说星星会记得",
                                       "雨落在窗外的屋檐", "把思念写进旧信封",   "远方的灯火还亮着",
                                       "时间慢慢带走喧嚣", "我在人海里等你"};
const std::vector<std::string> translations{
    "The wind passes the corner lamp",      "We walked through a long summer",
    "You said the stars would remember",    "Rain falls on the eaves outside",
    "Writing longing into an old envelope", "The lights far away are still on",
    "Time slowly takes the noise away",     "I wait for you in the crowd"};
const std::vector<std::string> playlistTitles{
    "深夜电台 · 温柔的声音陪你入睡",
    "通勤路上",
    "华语经典五十年",
    "雨天适合听的歌",
    "二〇二六年冬季巡回演唱会现场精选（上海站 · 北京站 · 广州站 · 成都站完整收录版）",
    "独立民谣",
    "周末的咖啡馆",
    "新歌速递"};

// Indices 4, 13, 22 and every ninth after get the long live-concert suffix. Other indices from 20
// on get a round number, so index 25 is titles[5] plus " 2". Titles can still repeat: indices 4
// and 184 both become titles[4] with the suffix.
std::string songTitle(std::size_t index) {
    // Index 6, song id 1007, takes a title of HTML markup in place of a catalogue title, checked
    // before any other rule.
    if (index == 6)
        return "<img src=x onerror=alert(1)>";
    auto title = titles[index % titles.size()];
    if (index % 9 == 4)
        title += "（现场版 · 二〇二六年冬季巡回演唱会上海站加长版）";
    else if (index >= titles.size())
        title += " " + std::to_string(index / titles.size() + 1);
    return title;
}

// Song i has id 1001+i, artist i mod 8, album i/12+1 and 150 to 299 seconds from (i*37) mod 150;
// songs with i mod 5 equal to 3 have no lyrics. For i = 3: id 1004, 261 seconds, no lyrics.
std::vector<WebApi::Song> makeSongs() {
    std::vector<WebApi::Song> songs;
    for (std::size_t i = 0; i < 320; ++i)
        songs.push_back({std::to_string(1001 + i), songTitle(i), artists[i % artists.size()],
                         "专辑 " + std::to_string(i / 12 + 1),
                         150 + static_cast<int>((i * 37) % 150), i % 5 != 3});
    return songs;
}

// Playlist p (id 501+p) holds song indices p*40 to p*40+39, so the eight lists cover the 320 songs
// once each. Entries are positions in m_songs, not song ids.
std::vector<WebApi::Playlist> makePlaylists() {
    std::vector<WebApi::Playlist> playlists;
    for (std::size_t p = 0; p < playlistTitles.size(); ++p) {
        WebApi::Playlist playlist{std::to_string(501 + p), playlistTitles[p], {}};
        for (std::size_t i = 0; i < 40; ++i)
            playlist.songs.push_back(p * 40 + i);
        playlists.push_back(std::move(playlist));
    }
    return playlists;
}

// A line every 6 seconds from second 2 while it starts before the end: 150 seconds give lines at
// 2, 8, …, 146, 25 in all. Phrases rotate from the song's index; only even indices carry
// translations.
Json lyricsOf(const WebApi::Song& song, std::size_t index) {
    Json lines = Json::array();
    if (!song.lyrics)
        return lines;
    for (int time = 2, line = 0; time < song.duration; time += 6, ++line) {
        auto which = (index + static_cast<std::size_t>(line)) % phrases.size();
        Json entry{{"time", time}, {"text", phrases[which]}};
        if (index % 2 == 0)
            entry["translation"] = translations[which];
        lines.push_back(std::move(entry));
    }
    return lines;
}

// Parsing without exceptions: broken JSON or a non-object becomes an empty object, so callers'
// value() lookups fall back to their defaults.
Json parseObject(const std::string& text) {
    auto body = Json::parse(text, nullptr, false);
    return body.is_object() ? body : Json::object();
}

// An absent or unreadable parameter gives the fallback; stoul reads a leading number, so "12abc"
// gives 12.
std::size_t queryNumber(const httplib::Request& request, const char* name, std::size_t fallback) {
    if (!request.has_param(name))
        return fallback;
    try {
        return static_cast<std::size_t>(std::stoul(request.get_param_value(name)));
    } catch (const std::exception&) {
        return fallback;
    }
}

Json describe(const WebApi::Song& song) {
    return {{"id", song.id},       {"title", song.title},       {"artist", song.artist},
            {"album", song.album}, {"duration", song.duration}, {"lyrics", song.lyrics}};
}

const char* recordsPage = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>唱片</title></head>
<body><h1>唱片</h1><p>站点的唱片页。</p></body></html>
)";

} // namespace

WebApi::WebApi(PairedCheck paired)
    : m_paired(std::move(paired)), m_songs(makeSongs()), m_playlists(makePlaylists()) {}

// Two 64-bit draws as 32 hex digits; the 33-byte buffer leaves room for the terminator. Sessions
// never expire: only logout and reset remove them.
std::string WebApi::newSession(const std::string& account) {
    std::lock_guard lock(m_mutex);
    char token[33];
    std::snprintf(token, sizeof token, "%016llx%016llx",
                  static_cast<unsigned long long>(m_random()),
                  static_cast<unsigned long long>(m_random()));
    m_sessions[token] = account;
    return token;
}

// Splits the Cookie header at semicolons and trims leading spaces; the first part starting with
// the session key decides, so "a=1; mirn_session=abc" yields token "abc". An unknown token, like
// no cookie at all, falls back to m_signedIn, empty until a test sets it.
std::string WebApi::account(const httplib::Request& request) {
    auto cookies = request.get_header_value("Cookie");
    std::string key = std::string(cookieName) + "=";
    for (std::size_t start = 0; start < cookies.size();) {
        auto end = cookies.find(';', start);
        auto part =
            cookies.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!part.empty() && part.front() == ' ')
            part.erase(0, 1);
        if (part.rfind(key, 0) == 0) {
            std::lock_guard lock(m_mutex);
            auto found = m_sessions.find(part.substr(key.size()));
            return found == m_sessions.end() ? m_signedIn : found->second;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::lock_guard lock(m_mutex);
    return m_signedIn;
}

// Songs stay as built; the playlists are rebuilt, so playlists added through control disappear.
void WebApi::reset() {
    std::lock_guard lock(m_mutex);
    m_sessions.clear();
    m_rooms.clear();
    m_signedIn.clear();
    m_playlists = makePlaylists();
}

// A playlist of `count` songs from the catalogue, in turn, after the others.
Json WebApi::addPlaylist(const Json& asked) {
    std::lock_guard lock(m_mutex);
    // The id follows the current count, so the first playlist added after the eight built-in ones
    // is 509.
    Playlist added{std::to_string(501 + m_playlists.size()),
                   asked.value("title", std::string("收藏的全部歌曲")),
                   {}};
    // At most 100000 entries, cycling through the catalogue: 700 songs run twice through all 320
    // and then the first 60.
    auto count = std::min<std::size_t>(asked.value("songs", std::size_t{0}), 100000);
    for (std::size_t i = 0; i < count; ++i)
        added.songs.push_back(i % m_songs.size());
    m_playlists.push_back(std::move(added));
    return {{"id", m_playlists.back().id}};
}

// False for any method but POST or any other command, leaving the request to the caller.
bool WebApi::control(const std::string& command, const httplib::Request& request,
                     httplib::Response& response) {
    if (request.method != "POST" ||
        (command != "session" && command != "signed-in" && command != "playlist"))
        return false;
    if (command == "playlist") {
        sendJson(response, 200, addPlaylist(parseObject(request.body)));
        return true;
    }
    // A body without an account names "demo"; for signed-in an empty account clears the fallback.
    auto account = parseObject(request.body).value("account", std::string("demo"));
    if (command == "signed-in") {
        std::lock_guard lock(m_mutex);
        m_signedIn = account;
        sendJson(response, 200, Json::object());
        return true;
    }
    sendJson(response, 200, {{"cookie", std::string(cookieName) + "=" + newSession(account)}});
    return true;
}

bool WebApi::handle(const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    if (path == "/records.html" && request.method == "GET") {
        response.set_content(recordsPage, "text/html; charset=utf-8");
        return true;
    }
    const std::string netease = "/api/drive/netease/";
    bool ours = path.rfind(netease, 0) == 0 || path == "/api/drive/chat/messages";
    // Other paths return false so the caller's other handlers can answer them.
    if (!ours)
        return false;
    // Login runs before the account lookup: it needs no session.
    if (path == netease + "login" && request.method == "POST") {
        login(request, response);
        return true;
    }
    auto account = this->account(request);
    if (path == netease + "logout" && request.method == "POST") {
        std::lock_guard lock(m_mutex);
        // Ends every session of the account, not only the cookie's; m_signedIn is kept, so
        // requests without a cookie still resolve to it afterwards.
        std::erase_if(m_sessions, [&](const auto& entry) { return entry.second == account; });
        response.set_header("Set-Cookie", std::string(cookieName) + "=; Path=/; Max-Age=0");
        sendJson(response, 200, Json::object());
        return true;
    }
    if (path == netease + "session" && request.method == "GET") {
        if (account.empty())
            sendJson(response, 401, {{"error", "未登录。"}});
        else
            sendJson(response, 200, {{"account", account}, {"nickname", "演示听众"}});
        return true;
    }
    if (path == "/api/drive/chat/messages" &&
        (request.method == "GET" || request.method == "POST")) {
        if (account.empty())
            sendJson(response, 401, {{"error", "未登录。"}});
        else
            chat(request, response, account);
        return true;
    }
    // Whatever is left goes to catalogue with the prefix removed, which returns false for paths it
    // does not know.
    return catalogue(path.substr(netease.size()), request, response, account);
}

void WebApi::login(const httplib::Request& request, httplib::Response& response) {
    auto body = parseObject(request.body);
    if (body.value("account", "") != "demo" || body.value("password", "") != "demo") {
        sendJson(response, 401, {{"error", "账号或密码错误。"}});
        return;
    }
    auto token = newSession("demo");
    response.set_header("Set-Cookie", std::string(cookieName) + "=" + token +
                                          "; Path=/; Secure; HttpOnly; SameSite=Lax");
    sendJson(response, 200, {{"account", "demo"}, {"nickname", "演示听众"}});
}

bool WebApi::catalogue(const std::string& path, const httplib::Request& request,
                       httplib::Response& response, const std::string& account) {
    // Every route is classified before the sign-in check, so an unknown path returns false rather
    // than 401. "playlists" cannot match "playlist/", whose ninth character is a slash.
    bool playlists = path == "playlists" && request.method == "GET";
    bool playlistPage = path.rfind("playlist/", 0) == 0 && path.find('/', 9) == std::string::npos &&
                        request.method == "GET";
    // A song route needs a slash after the id: "song/1001/lyrics" gives slash 9, id "1001" and
    // action "lyrics"; "song/1001" alone matches nothing.
    auto slash = path.find('/', 5);
    bool song = path.rfind("song/", 0) == 0 && slash != std::string::npos;
    std::string songAction = song ? path.substr(slash + 1) : "";
    bool lyrics = song && songAction == "lyrics" && request.method == "GET";
    bool stream = song && songAction == "stream" && request.method == "POST";
    bool search = path == "search" && request.method == "GET";
    if (!playlists && !playlistPage && !lyrics && !stream && !search)
        return false;
    if (account.empty()) {
        sendJson(response, 401, {{"error", "未登录。"}});
        return true;
    }
    if (search) {
        this->search(request, response);
        return true;
    }
    if (playlists) {
        Json list = Json::array();
        std::lock_guard lock(m_mutex);
        for (const auto& playlist : m_playlists)
            list.push_back(
                {{"id", playlist.id}, {"title", playlist.title}, {"count", playlist.songs.size()}});
        sendJson(response, 200, {{"playlists", list}});
        return true;
    }
    if (playlistPage) {
        playlist(path.substr(9), request, response);
        return true;
    }
    auto id = path.substr(5, slash - 5);
    auto found = std::find_if(m_songs.begin(), m_songs.end(),
                              [&](const Song& candidate) { return candidate.id == id; });
    if (found == m_songs.end()) {
        sendJson(response, 404, {{"error", "没有这首歌。"}});
        return true;
    }
    if (lyrics) {
        auto index = static_cast<std::size_t>(found - m_songs.begin());
        sendJson(response, 200, {{"track", id}, {"lines", lyricsOf(*found, index)}});
    } else if (!m_paired(account)) {
        sendJson(response, 409, {{"error", "本地音频尚未配对。"}});
    } else {
        // Catalogue ids are four digits, so 24 zeros pad the stream id to 32 characters: song 1001
        // gives "song", 24 zeros, "1001".
        std::string streamId = "song" + std::string(28 - id.size(), '0') + id;
        sendJson(response, 200,
                 {{"path", "/api/drive/native/stream/" + streamId}, {"duration", found->duration}});
    }
    return true;
}

namespace {

// Bytes pass through unsigned char before tolower; under the default C locale only A–Z change, so
// Chinese text matches byte for byte.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

void WebApi::search(const httplib::Request& request, httplib::Response& response) {
    auto text = lowerAscii(request.get_param_value("q"));
    if (text.empty()) {
        sendJson(response, 400, {{"error", "请输入要搜索的内容。"}});
        return;
    }
    // Limit defaults to 20 and is capped at 50; 0 returns no songs. Songs are scanned in catalogue
    // order and the scan stops once the page is full.
    auto limit = std::min<std::size_t>(queryNumber(request, "limit", 20), 50);
    Json songs = Json::array();
    for (const auto& song : m_songs) {
        if (songs.size() >= limit)
            break;
        if (lowerAscii(song.title).find(text) != std::string::npos ||
            lowerAscii(song.artist).find(text) != std::string::npos)
            songs.push_back(describe(song));
    }
    sendJson(response, 200, {{"songs", songs}});
}

void WebApi::playlist(const std::string& id, const httplib::Request& request,
                      httplib::Response& response) {
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_playlists.begin(), m_playlists.end(),
                              [&](const Playlist& candidate) { return candidate.id == id; });
    if (found == m_playlists.end()) {
        sendJson(response, 404, {{"error", "没有这个歌单。"}});
        return;
    }
    // Offset is clamped to the total and limit to 200: a 40-song list asked for offset 30 returns
    // songs 30 to 39, and offset 99 returns none.
    auto offset = std::min(queryNumber(request, "offset", 0), found->songs.size());
    auto limit = std::min(queryNumber(request, "limit", largestPage), largestPage);
    Json songs = Json::array();
    for (std::size_t i = offset; i < std::min(found->songs.size(), offset + limit); ++i)
        songs.push_back(describe(m_songs[found->songs[i]]));
    sendJson(response, 200,
             {{"id", found->id},
              {"title", found->title},
              {"total", found->songs.size()},
              {"songs", songs}});
}

void WebApi::chat(const httplib::Request& request, httplib::Response& response,
                  const std::string& account) {
    std::lock_guard lock(m_mutex);
    auto& room = m_rooms[account];
    if (request.method == "GET") {
        auto after = queryNumber(request, "after", 0);
        Json messages = Json::array();
        for (const auto& message : room)
            if (message["id"].get<std::size_t>() > after && messages.size() < 100)
                messages.push_back(message);
        sendJson(response, 200,
                 {{"room", "room-" + account}, {"account", account}, {"messages", messages}});
        return;
    }
    auto body = parseObject(request.body);
    // Ids count from 1 by room size, which only grows until reset; time is Unix seconds.
    Json message{{"id", room.size() + 1},
                 {"author", account},
                 {"time", std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count()}};
    auto text = body.value("text", "");
    auto image = body.value("image", "");
    // Text wins when both are given; text over 4000 bytes falls through to the image check, and
    // the image length includes the data-URL prefix.
    if (!text.empty() && text.size() <= 4000)
        message["text"] = text;
    else if (image.rfind("data:image/png;base64,", 0) == 0 && image.size() <= largestImage)
        message["image"] = image;
    else {
        sendJson(response, 400, {{"error", "消息无效。"}});
        return;
    }
    room.push_back(message);
    sendJson(response, 200, {{"id", message["id"]}});
}

} // namespace sitedouble
