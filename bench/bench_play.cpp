// Playback through the audio layer, for bench/play.sh.
//   bench_play decode FILE         decodes the whole file as the player's layer does
//   bench_play play FILE SINKNAME  prints the time from Play to the first sample heard on the
//                                  sink's monitor, and the time a seek takes while playing
#include "AudioLib.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The capture callback notes when the first loud sample reaches the monitor.
std::atomic<bool> GArmed{false};
std::atomic<TClock::rep> GHeard{0};

bool OnMonitor(HRECORD, const void *buffer, DWORD length, void *) {
    if (!GArmed.load())
        return true;
    const auto *s = static_cast<const std::int16_t *>(buffer);
    for (DWORD i = 0; i < length / 2; ++i)
        if (s[i] > 2000 || s[i] < -2000) {
            GHeard.store(TClock::now().time_since_epoch().count());
            GArmed.store(false);
            break;
        }
    return true;
}

int Decode(const char *file) {
    const HSTREAM stream = StreamCreateFile(false, file, 0, 0, STREAM_DECODE);
    if (!stream)
        return 1;
    std::vector<std::int16_t> block(32768);
    unsigned long long bytes = 0;
    for (;;) {
        const DWORD got = ChannelGetData(stream, block.data(), DWORD(block.size() * 2));
        if (got == DWORD(-1) || got == 0)
            break;
        bytes += got;
    }
    std::printf("%llu bytes decoded\n", bytes);
    StreamFree(stream);
    return 0;
}

int Play(const char *file, const std::string &sink) {
    // The sink's place among the outputs gives its device number; its monitor is a capture
    // device.
    int monitor = -1;
    DEVICEINFO info;
    for (DWORD n = 0; RecordGetDeviceInfo(n, &info); ++n)
        if (sink + ".monitor" == info.driver)
            monitor = int(n);
    if (monitor < 0 || !RecordInit(monitor) || !RecordStart(44100, 2, 0, OnMonitor, nullptr)) {
        std::fprintf(stderr, "no monitor of %s\n", sink.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the monitor starts late
    if (!Init(2, 44100, 0, nullptr, nullptr))
        return 1;
    const HSTREAM stream = StreamCreateFile(false, file, 0, 0, 0);
    if (!stream)
        return 1;
    const double length = ChannelBytes2Seconds(stream, ChannelGetLength(stream, POS_BYTE));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> anywhere(0, length - 5);

    std::vector<double> heard, seeks;
    for (int i = 0; i < 7; ++i) {
        ChannelStop(stream);
        ChannelSetPosition(stream, ChannelSeconds2Bytes(stream, anywhere(random)), POS_BYTE);
        ChannelUpdate(stream, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // silence on the sink
        GArmed.store(true);
        const auto start = TClock::now();
        ChannelPlay(stream, false);
        while (GArmed.load() && TClock::now() - start < std::chrono::seconds(3))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (GArmed.exchange(false))
            return 1;
        heard.push_back(Ms(TClock::duration(GHeard.load()) - start.time_since_epoch()));
        for (int k = 0; k < 3; ++k) {
            const auto before = TClock::now();
            ChannelSetPosition(stream, ChannelSeconds2Bytes(stream, anywhere(random)), POS_BYTE);
            seeks.push_back(Ms(TClock::now() - before));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::printf("play to first sample heard: median %.1f ms, worst %.1f ms (%zu runs)\n",
                Median(heard), *std::max_element(heard.begin(), heard.end()), heard.size());
    std::printf("seek while playing:         median %.1f ms, worst %.1f ms (%zu seeks)\n",
                Median(seeks), *std::max_element(seeks.begin(), seeks.end()), seeks.size());
    StreamFree(stream);
    Free();
    RecordFree();
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc >= 3 && std::strcmp(argv[1], "decode") == 0)
        return Decode(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "play") == 0)
        return Play(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s decode FILE | play FILE SINK\n", argv[0]);
    return 2;
}
