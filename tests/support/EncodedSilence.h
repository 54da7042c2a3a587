#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace mirn::testing {

// Silence in the compressed formats the web view and TagLib both read, written here rather than
// taken from anywhere: MPEG-1 Layer III frames with empty side information, and FLAC frames of
// constant subframes. Stereo, 44.1 kHz.

// MP3: 128 kbit/s frames of 417 bytes, about 38 a second.
inline void writeSilentMp3(const std::filesystem::path& file, unsigned seconds) {
    std::string frame = std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
    std::ofstream out(file, std::ios::binary);
    for (unsigned index = 0; index < seconds * 39; ++index)
        out << frame;
}

namespace encoded {

inline std::uint8_t crc8(const std::string& bytes) {
    std::uint8_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline std::uint16_t crc16(const std::string& bytes) {
    std::uint16_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

} // namespace encoded

// FLAC: "fLaC", a STREAMINFO block, and frames of 4096 samples whose two subframes are constant
// zero (fewer than 128 frames: about 11 seconds at most).
inline void writeSilentFlac(const std::filesystem::path& file, unsigned seconds) {
    constexpr std::uint64_t rate = 44100, block = 4096;
    unsigned frames = static_cast<unsigned>(seconds * rate / block);
    if (frames > 127)
        frames = 127;
    std::string bytes = "fLaC";
    bytes += std::string("\x80\x00\x00\x22", 4); // the last block: STREAMINFO, 34 bytes
    bytes += std::string("\x10\x00\x10\x00", 4) + std::string(6, '\0');
    std::uint64_t packed =
        (rate << 44) | (std::uint64_t{1} << 41) | (std::uint64_t{15} << 36) | (frames * block);
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes += static_cast<char>((packed >> shift) & 0xff);
    bytes += std::string(16, '\0');
    for (unsigned number = 0; number < frames; ++number) {
        // Fixed blocks of 4096, 44.1 kHz, left and right, 16 bits; the frame's number.
        std::string frame = std::string("\xFF\xF8\xC9\x18", 4) + static_cast<char>(number);
        frame += static_cast<char>(encoded::crc8(frame));
        frame += std::string(6, '\0'); // two constant subframes of the value 0
        auto crc = encoded::crc16(frame);
        frame += static_cast<char>(crc >> 8);
        frame += static_cast<char>(crc & 0xff);
        bytes += frame;
    }
    std::ofstream(file, std::ios::binary) << bytes;
}

} // namespace mirn::testing
