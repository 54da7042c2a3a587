/*
 * Converts bytes to padded standard Base64 text and back. decode rejects the whole input on any
 * bad length, character or padding.
 */
#include "platform/Base64.h"

namespace mirn::base64 {

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string encode(const std::vector<std::uint8_t>& bytes) {
    // The output is sized to whole 4-character groups and pre-filled with '=', so padding is
    // already in place: 4 bytes give 8 characters.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* to = out.data();
    std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, to += 4) {
        // Three bytes form one 24-bit value, read as four 6-bit indexes from the top.
        std::uint32_t chunk = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        to[0] = alphabet[chunk >> 18];
        to[1] = alphabet[(chunk >> 12) & 63];
        to[2] = alphabet[(chunk >> 6) & 63];
        to[3] = alphabet[chunk & 63];
    }
    // One leftover byte writes 2 characters and leaves "=="; two leftover bytes write 3 and leave
    // "=".
    if (whole < bytes.size()) {
        std::uint32_t chunk = bytes[whole] << 16;
        if (whole + 1 < bytes.size())
            chunk |= bytes[whole + 1] << 8;
        to[0] = alphabet[chunk >> 18];
        to[1] = alphabet[(chunk >> 12) & 63];
        if (whole + 1 < bytes.size())
            to[2] = alphabet[(chunk >> 6) & 63];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    // Empty text passes and decodes to an empty vector.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // Padding is counted only in the last group; a '=' elsewhere fails in valueOf.
        int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Rejects a third-place '=' whose fourth character is not also '='.
        if (pad == 1 && text[i + 2] == '=')
            return std::nullopt;
        std::uint32_t chunk = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            int v = valueOf(text[i + k]);
            if (v < 0)
                return std::nullopt;
            chunk |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
        }
        // Two pad characters yield one byte, one yields two, none yields three.
        out.push_back(static_cast<std::uint8_t>(chunk >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(chunk >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(chunk));
    }
    return out;
}

} // namespace mirn::base64
