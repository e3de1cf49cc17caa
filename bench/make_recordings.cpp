// Writes COUNT recordings of MINUTES each, one after the other, as a deck writes them (a
// lead-in frame, the span stated), for station XH111 under FOLDER, starting 2026-05-17 10:00.
// Usage: make_recordings FOLDER [COUNT] [MINUTES]
#include "FileEncoder.h"
#include "RecordingSpan.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Rate is fixed at 44.1 kHz mono. Returns 2 without a folder, and 1 as soon as an encoder can't be
// opened or closed, which leaves the earlier recordings in place.
int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    const std::string folder = std::string(argv[1]) + "/XH111/2026 05/";
    const int count = argc > 2 ? std::atoi(argv[2]) : 12;
    const int minutes = argc > 3 ? std::atoi(argv[3]) : 5;
    constexpr int rate = 44100;
    std::filesystem::create_directories(folder);
    std::tm start{};
    start.tm_year = 2026 - 1900;
    start.tm_mon = 4;
    start.tm_mday = 17;
    start.tm_hour = 10;
    start.tm_isdst = -1;
    const std::time_t first = std::mktime(&start);
    std::vector<std::int16_t> block(rate);
    std::int64_t n = 0;
    for (int f = 0; f < count; ++f) {
        // Each recording starts where the one before ends: with 5 minutes, f = 1 is 300 s after
        // the first, so its name ends in 20260517_100500.wma.
        const std::time_t at = first + std::time_t(f) * minutes * 60;
        std::tm local{};
        localtime_r(&at, &local);
        char name[64];
        std::strftime(name, sizeof name, "XH111_%Y%m%d_%H%M%S.wma", &local);
        auto encoder = TFileEncoder::Open(rate, 1, 64000, folder + name, nullptr, true, true);
        if (!encoder)
            return 1;
        const std::vector<std::int16_t> silence(size_t(encoder->FrameSamples()), 0);
        encoder->Write(silence.data(), DWORD(silence.size() * 2));
        for (int s = 0; s < minutes * 60; ++s) {
            // n is not reset between files, so the 440 Hz tone runs on in phase across each change
            // of file.
            for (auto &v : block)
                v = std::int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(n++) / rate));
            // Samples are made faster than real time, so wait until no more than half the capacity
            // is pending.
            while (encoder->PendingBytes() > encoder->CapacityBytes() / 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            encoder->Write(block.data(), DWORD(block.size() * 2));
        }
        // The span leaves out the silent lead-in: 5 minutes state 300 * 44100 = 13,230,000
        // samples.
        encoder->SetSpan(std::int64_t(at) * 1000, std::int64_t(minutes) * 60 * rate);
        if (!encoder->Close())
            return 1;
    }
    return 0;
}
