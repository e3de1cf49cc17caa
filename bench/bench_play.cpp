// Playback through the audio layer, for bench/play.sh.
//   bench_play decode FILE         decodes the whole file as the player's layer does
//   bench_play play FILE SINKNAME [WAV]
//                                  prints the time from Play to the first sample heard on the
//                                  sink's monitor, and the time a seek takes while playing; with
//                                  WAV, beside the time from starting `paplay WAV` on the same
//                                  sink to its first sample heard (eight runs each, in turn)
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

#include <csignal>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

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

// Waits for the monitor to hear the first loud sample after start; its delay in ms, or -1.
double WaitHeard(TClock::time_point start) {
    while (GArmed.load() && TClock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (GArmed.exchange(false))
        return -1;
    return Ms(TClock::duration(GHeard.load()) - start.time_since_epoch());
}

// paplay started as an operator would start it, from its command: its start is counted.
double PaplayHeard(const char *wav, const std::string &sink) {
    const std::string device = "--device=" + sink;
    char *const args[] = {const_cast<char *>("paplay"), const_cast<char *>(device.c_str()),
                          const_cast<char *>(wav), nullptr};
    GArmed.store(true);
    const auto start = TClock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "paplay", nullptr, nullptr, args, environ) != 0)
        return -1;
    const double heard = WaitHeard(start);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return heard;
}

int Play(const char *file, const std::string &sink, const char *wav) {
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

    std::vector<double> heard, seeks, paplay;
    for (int i = 0; i < 8; ++i) {
        if (wav) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400)); // silence on the sink
            paplay.push_back(PaplayHeard(wav, sink));
            if (paplay.back() < 0)
                return 1;
        }
        ChannelStop(stream);
        ChannelSetPosition(stream, ChannelSeconds2Bytes(stream, anywhere(random)), POS_BYTE);
        ChannelUpdate(stream, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // silence on the sink
        GArmed.store(true);
        const auto start = TClock::now();
        ChannelPlay(stream, false);
        heard.push_back(WaitHeard(start));
        if (heard.back() < 0)
            return 1;
        for (int k = 0; k < 3; ++k) {
            const auto before = TClock::now();
            ChannelSetPosition(stream, ChannelSeconds2Bytes(stream, anywhere(random)), POS_BYTE);
            seeks.push_back(Ms(TClock::now() - before));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::printf("play to first sample heard: median %.1f ms, worst %.1f ms (%zu runs)\n",
                Median(heard), *std::max_element(heard.begin(), heard.end()), heard.size());
    if (!paplay.empty())
        std::printf("paplay to first sample heard: median %.1f ms, worst %.1f ms (%zu runs)\n",
                    Median(paplay), *std::max_element(paplay.begin(), paplay.end()), paplay.size());
    std::printf("seek while playing:         median %.1f ms, worst %.1f ms (%zu seeks)\n",
                Median(seeks), *std::max_element(seeks.begin(), seeks.end()), seeks.size());
    for (size_t i = 0; i < heard.size(); ++i) {
        std::printf("run %zu: play %.1f ms", i + 1, heard[i]);
        if (!paplay.empty())
            std::printf(", paplay %.1f ms", paplay[i]);
        std::printf("\n");
    }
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
        return Play(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
    std::fprintf(stderr, "usage: %s decode FILE | play FILE SINK [WAV]\n", argv[0]);
    return 2;
}
