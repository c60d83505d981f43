// Small WAV files for the sound tests: 16-bit PCM, mono.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// A square wave of the given amplitude (0..1) and frequency, as a WAV file at path.
inline bool WriteSquareWav(const std::string& path, int rate, double seconds, double amplitude,
                           int frequency) {
    const uint32_t count = uint32_t(rate * seconds);
    std::vector<int16_t> pcm(count);
    const int half = rate / frequency / 2;
    for (uint32_t i = 0; i < count; ++i)
        pcm[i] = int16_t(((i / half) % 2 ? -1 : 1) * amplitude * 32767);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t bytes = count * 2;
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    std::fwrite(pcm.data(), 2, count, f);
    return std::fclose(f) == 0;
}

}  // namespace testsupport
