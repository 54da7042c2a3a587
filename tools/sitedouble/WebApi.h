#pragma once

#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace sitedouble {

using Json = nlohmann::json;

// The site's own API for its web client, as the double plays it. One demo account, a catalogue
// of a few hundred songs in playlists (long Chinese titles among them, some songs without
// lyrics), lyrics with translations, stream paths for the listener's paired helper, and one chat
// room per account. Every answer is JSON; errors are {"error": text}.
//
//   POST /api/drive/netease/login     {"account", "password"}: the demo account is "demo" with
//                                     the password "demo". 200 {"account", "nickname"} and the
//                                     session cookie "mirn_session" (Secure, HttpOnly, Path=/);
//                                     401 {"error": "账号或密码错误。"}
//   POST /api/drive/netease/logout    ends the session
//   GET  /api/drive/netease/session   200 {"account", "nickname"} with the session cookie;
//                                     401 {"error": "未登录。"} without one
// With the session cookie (401 {"error": "未登录。"} without):
//   GET  /api/drive/netease/playlists           {"playlists": [{"id", "title", "count"}]}
//   GET  /api/drive/netease/playlist/<id>?offset=&limit=
//                                     {"id", "title", "total", "songs": [{"id", "title",
//                                     "artist", "album", "duration" (seconds), "lyrics" (bool)}]}
//                                     at most 200 songs a page; 404 for an unknown playlist
//   GET  /api/drive/netease/search?q=<text>&limit=<n>
//                                     {"songs": [...]} as in a playlist page: songs whose title
//                                     or artist contains the text (letters compared without
//                                     case), at most 50 (limit, 20 by default); 400 {"error":
//                                     "请输入要搜索的内容。"} for an empty text
//   GET  /api/drive/netease/song/<id>/lyrics    {"track": id, "lines": [{"time" (seconds),
//                                     "text", "translation" (may be absent)}]}; no lines for a
//                                     song without lyrics; 404 for an unknown song
//   POST /api/drive/netease/song/<id>/stream    {"path": "/api/drive/native/stream/<32>",
//                                     "duration"}: the stream for the listener's paired helper;
//                                     409 {"error": "本地音频尚未配对。"} when the account has
//                                     no paired helper
//   GET  /api/drive/chat/messages?after=<n>     {"room", "account", "messages": [{"id",
//                                     "author", "text" | "image" (data URL), "time"}]} newer than
//                                     n, at most 100
//   POST /api/drive/chat/messages     {"text"} or {"image": "data:image/png;base64,…"} (at most
//                                     28 MiB): {"id"}; 400 {"error"} for anything else
//   GET  /records.html                the site's records page (HTML)
// Control: POST /__double/web/session {"account"} answers {"cookie": "mirn_session=…"} for
// tests that sign in without the form; POST /__double/web/signed-in {"account"} makes a request
// without a session that account's (a browser that signed in before; an empty account ends it),
// for programs that cannot script the page; POST /__double/web/playlist {"title", "songs": n}
// adds a playlist of n songs from the catalogue in turn ({"id"}; reset takes it away again).
class WebApi {
public:
    // `paired`: whether the account has a paired helper registration.
    using PairedCheck = std::function<bool(const std::string& account)>;
    explicit WebApi(PairedCheck paired);

    // False for a path this API does not answer.
    bool handle(const httplib::Request& request, httplib::Response& response);
    bool control(const std::string& command, const httplib::Request& request,
                 httplib::Response& response);
    // The account of the request's session cookie; without one, the signed-in account, if any.
    std::string account(const httplib::Request& request);
    void reset();

    struct Song {
        std::string id;
        std::string title;
        std::string artist;
        std::string album;
        int duration = 0;
        bool lyrics = false;
    };
    struct Playlist {
        std::string id;
        std::string title;
        std::vector<std::size_t> songs;
    };

private:
    std::string newSession(const std::string& account);
    Json addPlaylist(const Json& asked);
    void login(const httplib::Request& request, httplib::Response& response);
    bool catalogue(const std::string& path, const httplib::Request& request,
                   httplib::Response& response, const std::string& account);
    void search(const httplib::Request& request, httplib::Response& response);
    void playlist(const std::string& id, const httplib::Request& request,
                  httplib::Response& response);
    void chat(const httplib::Request& request, httplib::Response& response,
              const std::string& account);

    PairedCheck m_paired;
    std::vector<Song> m_songs;
    std::vector<Playlist> m_playlists;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_sessions;    // token → account
    std::map<std::string, std::vector<Json>> m_rooms; // account → messages
    std::string m_signedIn;                           // for requests without a session
    std::mt19937_64 m_random{std::random_device{}()};
};

} // namespace sitedouble
