#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace mirn::testing {

// A 440 Hz tone as 16-bit stereo WAV, which libmpv and the web view both play; three seconds
// unless told.
inline void writeTone(const std::filesystem::path& file, std::uint32_t seconds = 3) {
    constexpr std::uint32_t rate = 44100;
    std::uint32_t frames = rate * seconds, bytes = frames * 4;
    std::ofstream out(file, std::ios::binary);
    auto put = [&](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
    out << "RIFF";
    put(std::uint32_t(36 + bytes));
    out << "WAVEfmt ";
    put(std::uint32_t(16));
    put(std::uint16_t(1));
    put(std::uint16_t(2));
    put(rate);
    put(std::uint32_t(rate * 4));
    put(std::uint16_t(4));
    put(std::uint16_t(16));
    out << "data";
    put(bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto sample = static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate));
        put(sample);
        put(sample);
    }
}

} // namespace mirn::testing
