/*
 * Value helpers for HTTP requests and responses: header lookup and replacement by name ignoring
 * ASCII case, parsing of Content-Type and of header parameters, and the user-visible message for
 * each transport failure code. Comparison and trimming work on bytes and fold only ASCII letters,
 * so names with other bytes must match exactly.
 */
#include "platform/HttpSession.h"

#include <algorithm>

namespace mirn {

namespace {
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs from both ends; an all-blank view becomes empty.
std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}
} // namespace

std::optional<std::string> findHeader(const std::vector<HttpHeader>& headers,
                                      std::string_view name) {
    // The first header with a matching name wins, and later duplicates are never seen.
    for (const auto& header : headers)
        if (equalsIgnoringCase(header.name, name))
            return header.value;
    return std::nullopt;
}

void HttpRequest::setHeader(std::string name, std::string value) {
    // Removing first leaves exactly one header of that name, placed at the end of the list,
    // whatever case its earlier copies used.
    removeHeader(name);
    headers.push_back({std::move(name), std::move(value)});
}

void HttpRequest::removeHeader(std::string_view name) {
    std::erase_if(headers, [&](const HttpHeader& h) { return equalsIgnoringCase(h.name, name); });
}

std::string HttpResponse::mimeType() const {
    auto type = header("Content-Type");
    if (!type)
        return {};
    // Everything before the first ';' is the media type, so "Text/HTML; charset=utf-8" gives
    // "text/html". With no ';', find answers npos and substr keeps the whole value.
    std::string result(trim(std::string_view(*type).substr(0, type->find(';'))));
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::optional<std::string> HttpResponse::headerParameter(std::string_view name,
                                                         std::string_view parameter) const {
    auto value = header(name);
    if (!value)
        return std::nullopt;
    std::string_view rest(*value);
    // Splits on every ';' without regard to quoting and skips pieces without '=', such as the
    // leading attachment. For parameter FILENAME, the value attachment; filename="a.mp3" gives
    // a.mp3, and filename= gives an empty string, not nothing.
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto equals = part.find('=');
        if (equals == std::string_view::npos ||
            !equalsIgnoringCase(trim(part.substr(0, equals)), parameter))
            continue;
        auto found = trim(part.substr(equals + 1));
        if (found.size() >= 2 && found.front() == '"' && found.back() == '"')
            found = found.substr(1, found.size() - 2);
        return std::string(found);
    }
    return std::nullopt;
}

// Codes without a case here, httperror::unknown among them, all share the default message.
std::string describeHttpError(int code) {
    switch (code) {
    case httperror::cancelled:
        return "已取消";
    case httperror::badURL:
        return "URL 无效";
    case httperror::timedOut:
        return "请求超时。";
    case httperror::unsupportedURL:
        return "不支持的 URL";
    case httperror::cannotFindHost:
        return "未能找到使用指定主机名的服务器。";
    case httperror::cannotConnectToHost:
        return "未能连接到服务器。";
    case httperror::networkConnectionLost:
        return "网络连接已中断。";
    case httperror::secureConnectionFailed:
        return "发生了 SSL 错误，无法建立与该服务器的安全连接。";
    case httperror::serverCertificateUntrusted:
        return "此服务器的证书无效。";
    case httperror::cannotCreateFile:
        return "无法创建文件。";
    case httperror::responseTooLarge:
        return "回应数据过大。";
    default:
        return "未知错误。";
    }
}

} // namespace mirn
