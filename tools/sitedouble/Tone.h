/*
 * Builds a whole WAV file in memory: a 44-byte header, then each frame's sine sample written
 * twice, once for the left and once for the right channel.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace sitedouble {

// A 440 Hz sine tone as 16-bit stereo PCM in a WAV container.
inline std::string toneWav(double seconds, int rate) {
    auto frames = static_cast<std::uint32_t>(seconds * rate);
    // Four bytes a frame, two 16-bit channels: 2 seconds at 44100 Hz give 88200 frames and 352800
    // data bytes.
    std::uint32_t dataBytes = frames * 4;
    std::string wav;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    wav += "RIFF";
    // The RIFF size counts everything after this field: 4 bytes for WAVE, 24 for the fmt chunk and
    // 8 for the data header.
    put(36 + dataBytes, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2); // PCM
    put(2, 2); // channels
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate) * 4, 4);
    put(4, 2);
    put(16, 2);
    wav += "data";
    put(dataBytes, 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * frame / rate));
        put(static_cast<std::uint16_t>(sample), 2);
        put(static_cast<std::uint16_t>(sample), 2);
    }
    return wav;
}

} // namespace sitedouble
