/*
 * Answers the site's file download routes with generated files. answerDownload tries three path
 * patterns in turn and sends each body through sendFile, which attaches the file name in
 * percent-encoded UTF-8. Song and share downloads reuse one tone that is built on first use. The
 * attachment route first checks for a session cookie and an account header.
 */
#include "Downloads.h"

#include "Replies.h"
#include "Tone.h"

#include <regex>

namespace sitedouble {

namespace {

// Keeps ASCII letters, digits and . - _ ~ unchanged and writes every other byte as %XX with
// upper-case hex, so a space becomes %20 and each byte of a multi-byte UTF-8 character is encoded
// separately.
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

void sendFile(httplib::Response& response, const std::string& body, const char* type,
              const std::string& name) {
    response.set_header("Content-Disposition",
                        "attachment; filename*=UTF-8''" + percentEncoded(name));
    response.set_content(body, type);
}

const std::string& tone() {
    // Built once, on the first download that needs it, and shared by all later calls.
    static const std::string wav = toneWav(0.5, 8000);
    return wav;
}

} // namespace

bool answerDownload(const httplib::Request& request, httplib::Response& response) {
    static const std::regex netease("/api/drive/netease/(song|playlist)/([0-9]{1,20})/download");
    static const std::regex share("/api/drive/share/([A-Za-z0-9_-]{20,80})(/file/([a-f0-9]{24}))?");
    static const std::regex attachment("/ws/oskel/files/([a-f0-9]{32})");
    std::smatch match;
    if (request.method != "GET")
        return false;
    if (std::regex_match(request.path, match, netease)) {
        if (match[1] == "song")
            sendFile(response, tone(), "audio/wav", "歌曲 " + match[2].str() + ".wav");
        else
            sendFile(response, "PK\x05\x06" + std::string(18, '\0'), "application/zip",
                     "歌单 " + match[2].str() + ".zip");
        return true;
    }
    if (std::regex_match(request.path, match, share)) {
        sendFile(response, tone(), "audio/flac",
                 match[3].matched ? match[3].str() + ".flac" : "唱片.flac");
        return true;
    }
    if (std::regex_match(request.path, match, attachment)) {
        auto cookie = request.get_header_value("Cookie");
        // Only the presence of the cookie name and a non-empty account header are checked, not
        // their values.
        if (cookie.find("oskel_session=") == std::string::npos ||
            request.get_header_value("X-Oskel-Account").empty()) {
            sendJson(response, 401, {{"error", "文件盘登录已失效。"}});
            return true;
        }
        sendFile(response, "attachment " + match[1].str(), "application/octet-stream", "附件.bin");
        return true;
    }
    return false;
}

} // namespace sitedouble
