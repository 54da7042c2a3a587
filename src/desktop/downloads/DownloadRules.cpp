/*
 * Rules for the download jobs: which kinds, levels and states exist, the request each job makes,
 * whether a response may be saved, the refusal message, and the file name and free path to save
 * under. It also picks the cookies sent with attachment requests. Everything here depends only on
 * its arguments except freeName, which looks at the file system.
 */
#include "desktop/downloads/DownloadRules.h"

#include "platform/Url.h"

#include <algorithm>
#include <array>

namespace mirn {

// The page's view of a job: the song id and account are sent only for songs, and the path is empty
// while there is no destination.
Json DownloadJob::payload() const {
    bool song = kind == "song";
    return Json{
        {"id", id},
        {"kind", kind},
        {"title", title},
        {"state", state},
        {"filename", filename},
        {"error", error},
        {"received", received},
        {"total", total},
        {"path", destination ? destination->string() : std::string()},
        {"songId", song ? songID : std::string()},
        {"level", level},
        {"account", song ? accountID : std::string()},
        {"origin", origin},
        {"batch", batch},
    };
}

namespace downloads {

namespace {

// The longest file name kept, in bytes: room is left for a " (n)" suffix under the usual
// 255-byte limit of file systems.
constexpr std::size_t longestName = 240;

// The quality levels of songs and playlists, lowest first.
const std::array<std::string_view, 8> levels = {"standard", "higher",   "exhigh", "lossless",
                                                "hires",    "jyeffect", "sky",    "jymaster"};

// Percent-decoding that fails on a broken escape or on bytes that are not UTF-8.
std::optional<std::string> decodedUtf8(std::string_view text) {
    // Both a broken escape and decoded bytes that are not UTF-8 answer nothing.
    auto decoded = percentDecoded(text);
    if (!decoded || !json::isValidUtf8(*decoded))
        return std::nullopt;
    return decoded;
}

// The last component of `name` read as a path: trailing slashes are not a component.
std::string lastComponent(std::string name) {
    if (name.empty())
        return name;
    auto end = name.find_last_not_of('/');
    // A name made only of slashes is the root itself.
    if (end == std::string::npos)
        return "/";
    name.resize(end + 1);
    auto slash = name.rfind('/');
    // For example, "a/b/" gives "b", and a name with no slash is kept whole.
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Without control characters, and cut on a character boundary to `longestName` bytes with the
// extension kept.
std::string tidied(const std::string& name) {
    // Drops bytes below 0x20 and the byte 0x7f; bytes of 0x80 and above are kept, so UTF-8 text
    // passes through.
    std::string kept;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            kept += c;
    if (kept.size() <= longestName)
        return kept;
    auto dot = kept.rfind('.');
    // An extension is kept only if the dot is not the first byte and the extension is at most 16
    // bytes, dot included.
    std::string extension = dot != std::string::npos && kept.size() - dot <= 16 && dot > 0
                                ? kept.substr(dot)
                                : std::string();
    // For example, a 300-byte name ending in ".flac" keeps its first 235 bytes plus the 5-byte
    // extension.
    std::size_t cut = longestName - extension.size();
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the start of a
    // character.
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
        --cut;
    return kept.substr(0, cut) + extension;
}

bool unusable(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name == "/";
}

} // namespace

bool isKind(const std::string& kind) {
    return kind == "song" || kind == "playlist" || kind == "record" || kind == "oskel";
}

bool isLevel(const std::string& level) {
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// Every cancellable state is also active, and no active state is an ended one.
bool isCancellable(const std::string& state) {
    return state == "queued" || state == "preparing" || state == "choosing" ||
           state == "downloading";
}

bool isActive(const std::string& state) {
    return isCancellable(state) || state == "cancelling";
}

bool isEnded(const std::string& state) {
    return state == "completed" || state == "cancelled" || state == "failed";
}

HttpRequest request(const DownloadJob& job) {
    std::string path;
    std::string query = "download=1";
    if (job.kind == "song" || job.kind == "playlist") {
        path = "/api/drive/netease/" + job.kind + "/" + job.songID + "/download";
        query = "level=" + job.level;
    } else if (job.kind == "record") {
        path = "/api/drive/share/" + job.recordToken +
               (job.recordSingle ? std::string() : "/file/" + job.songID);
    } else {
        path = "/ws/oskel/files/" + job.songID;
    }
    auto origin = Url::parse(job.origin);
    HttpRequest made;
    // When the job's origin does not parse, it is used as written.
    made.url = (origin ? origin->origin() : job.origin) + path + "?" + query;
    made.timeout = Seconds(300);
    made.setHeader("Referer", job.origin + "/netease.html");
    made.setHeader("X-Mirn-Netease", "1");
    if (job.kind == "oskel")
        made.setHeader("X-Oskel-Account", job.accountID);
    return made;
}

bool validResponse(const HttpResponse& response, const DownloadJob& job) {
    auto from = Url::parse(response.url);
    auto origin = Url::parse(job.origin);
    // The final response URL must be on the same secure origin as the job, and only 2xx statuses
    // are accepted.
    if (!from || !origin || !isSameSecureOrigin(*from, *origin))
        return false;
    if (response.status < 200 || response.status > 299)
        return false;
    if (job.kind == "oskel")
        return response.header("Content-Disposition").has_value() &&
               from->path == "/ws/oskel/files/" + job.songID;
    auto type = response.mimeType();
    // Any JSON or HTML type is refused for the other kinds; records must also be audio or
    // octet-stream, while songs and playlists accept any other type.
    if (type.find("json") != std::string::npos || type.find("html") != std::string::npos)
        return false;
    if (job.kind == "record")
        return type.starts_with("audio/") || type == "application/octet-stream";
    return true;
}

std::string refusalText(const DownloadJob& job, int status) {
    // The message depends on the kind; for songs and playlists it also depends on whether the
    // status is 401.
    if (job.kind == "oskel")
        return "附件暂不可下载：文件盘离线、附件已清理或登录权限已失效。文字聊天仍可使用。";
    if (job.kind == "record")
        return "唱片下载失败，请检查分享是否有效。";
    if (status == 401)
        return "网易云登录已过期，请重新登录后重试。";
    return "文件准备失败，请检查网络或歌曲权限后重试。";
}

std::string suggestedName(const HttpResponse& response) {
    if (auto name = response.headerParameter("Content-Disposition", "filename");
        name && !name->empty())
        return *name;
    auto url = Url::parse(response.url);
    if (!url)
        return {};
    // Without a filename parameter, the last component of the final URL is used, percent-decoded;
    // it is empty when the URL does not parse or the bytes are not UTF-8.
    return decodedUtf8(lastComponent(url->path)).value_or(std::string());
}

std::string fileName(const HttpResponse& response, const std::string& songID) {
    std::string name;
    const std::string marker = "filename*=UTF-8''";
    auto disposition = response.header("Content-Disposition").value_or("");
    auto at = disposition.find(marker);
    std::optional<std::string> extended;
    // The extended form is read up to the next ';'. For example, `attachment;
    // filename*=UTF-8''a%20b.flac` gives "a b.flac".
    if (at != std::string::npos) {
        std::string piece = disposition.substr(at + marker.size());
        extended = decodedUtf8(piece.substr(0, piece.find(';')));
    }
    name = extended ? *extended : suggestedName(response);
    if (!json::isValidUtf8(name))
        name.clear();
    name = lastComponent(name);
    if (!unusable(name))
        name = tidied(name);
    // A name that is empty or only a dot, dots or slash becomes the song id plus ".audio".
    return unusable(name) ? songID + ".audio" : name;
}

std::filesystem::path freeName(const std::filesystem::path& chosen) {
    auto exists = [](const std::filesystem::path& path) {
        std::error_code error;
        // Symlink status is used, so a dangling link also counts as a taken name.
        return std::filesystem::symlink_status(path, error).type() !=
               std::filesystem::file_type::not_found;
    };
    auto folder = chosen.parent_path();
    auto stem = chosen.stem().string();
    auto extension = chosen.extension().string();
    auto candidate = chosen;
    for (int n = 1; exists(candidate); ++n)
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    return candidate;
}

std::vector<WebCookie> attachmentCookies(const std::vector<WebCookie>& cookies,
                                         const std::string& host, const std::string& path,
                                         std::int64_t now) {
    std::vector<WebCookie> kept;
    for (const auto& cookie : cookies) {
        std::string domain = cookie.domain;
        // A leading dot is dropped, so ".example.org" matches both the host itself and its
        // subdomains.
        if (domain.starts_with("."))
            domain.erase(0, 1);
        bool domainMatches = host == domain || host.ends_with("." + domain);
        bool pathMatches = path.starts_with(cookie.path);
        // A cookie without an expiry is always kept; `now` has to use the same unit as `expires`.
        bool fresh = !cookie.expires || *cookie.expires > now;
        if (domainMatches && pathMatches && fresh)
            kept.push_back(cookie);
    }
    return kept;
}

std::string cookieHeader(const std::vector<WebCookie>& cookies) {
    std::string header;
    for (const auto& cookie : cookies) {
        if (!header.empty())
            header += "; ";
        // Cookies are joined with "; ", and a cookie without a name sends only its value.
        header += cookie.name.empty() ? cookie.value : cookie.name + "=" + cookie.value;
    }
    return header;
}

} // namespace downloads
} // namespace mirn
