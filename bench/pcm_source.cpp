// Writes SECONDS of 44.1 kHz 16-bit stereo PCM to standard output: a program-like signal
// (two tones that wander, and noise), the same bytes on every run.
// Usage: pcm_source SECONDS
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char *argv[]) {
    const long seconds = argc > 1 ? std::atol(argv[1]) : 3600;
    constexpr int rate = 44100;
    std::vector<std::int16_t> block(rate * 2);
    std::uint32_t noise = 12345;
    double phaseL = 0, phaseR = 0;
    for (long s = 0; s < seconds; ++s) {
        const double fL = 220 + 200 * std::sin(double(s) * 0.05);
        const double fR = 660 + 300 * std::cos(double(s) * 0.03);
        for (int i = 0; i < rate; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 16) / 65536.0 - 0.5) * 0.1;
            phaseL += 2 * M_PI * fL / rate;
            phaseR += 2 * M_PI * fR / rate;
            block[size_t(i) * 2] = std::int16_t(std::lround((0.4 * std::sin(phaseL) + n) * 32767));
            block[size_t(i) * 2 + 1] =
                std::int16_t(std::lround((0.4 * std::sin(phaseR) + n) * 32767));
        }
        if (std::fwrite(block.data(), sizeof(std::int16_t), block.size(), stdout) != block.size())
            return 1;
    }
    return 0;
}
