// Encodes 44.1 kHz 16-bit stereo PCM from standard input the way a deck does: through
// WmaEncodeWrite, one 128000 b/s stereo file ("stereo"), or split by channel into two 64000 b/s
// mono files ("split"), or one stereo recording of any format as a deck opens it (a new file
// stating its span): bench_encode FORMAT BITRATE OUTPUT_PREFIX, FORMAT one of WMA, MP3, OPUS,
// FLAC (BITRATE 0). Usage: bench_encode stereo|split OUTPUT_PREFIX
#include "AudioLib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits while the writer is more than two seconds behind, as real time would make it.
void Throttle(HENCODE encoder, std::uint64_t limit) {
    while (WmaEncodeGetPending(encoder) > limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 3)
        return 2;
    const bool split = std::strcmp(argv[1], "split") == 0;
    const auto format = RecordingFormatFromKey(argv[1]);
    if (format && argc < 4)
        return 2;
    const std::string prefix = argv[format ? 3 : 2];
    constexpr int rate = 44100;
    HENCODE first = 0, second = 0;
    if (format) {
        first = EncodeOpenFile(*format, rate, 2, ENCODE_NEW_FILE | ENCODE_SPAN,
                               DWORD(std::atol(argv[2])),
                               (prefix + "." + RecordingFormatExtension(*format)).c_str(), 1);
    } else if (split) {
        first = WmaEncodeOpenFile(rate, 1, 0, 64000, (prefix + "_1.wma").c_str());
        second = WmaEncodeOpenFile(rate, 1, 0, 64000, (prefix + "_2.wma").c_str());
    } else {
        first = WmaEncodeOpenFile(rate, 2, 0, 128000, (prefix + ".wma").c_str());
    }
    if (!first || (split && !second))
        return 1;
    // Blocks of 50 ms, as the sound server delivers them.
    std::vector<std::int16_t> block(rate / 20 * 2), left(rate / 20), right(rate / 20);
    size_t got;
    while ((got = std::fread(block.data(), 4, block.size() / 2, stdin)) > 0) {
        if (split) {
            for (size_t i = 0; i < got; ++i) {
                left[i] = block[i * 2];
                right[i] = block[i * 2 + 1];
            }
            Throttle(first, rate * 2 * 2);
            Throttle(second, rate * 2 * 2);
            WmaEncodeWrite(first, left.data(), DWORD(got * 2));
            WmaEncodeWrite(second, right.data(), DWORD(got * 2));
        } else {
            Throttle(first, rate * 4 * 2);
            WmaEncodeWrite(first, block.data(), DWORD(got * 4));
        }
    }
    const bool overflow = WmaEncodeGetOverflow(first) || (second && WmaEncodeGetOverflow(second));
    if (format)
        WmaEncodeSetSpan(first, 1, 1);
    bool ok = WmaEncodeClose(first);
    if (second)
        ok = WmaEncodeClose(second) && ok;
    if (overflow)
        std::fprintf(stderr, "overflow: samples were dropped\n");
    return ok && !overflow ? 0 : 1;
}
