// Writes a tone into a recording in real time, printing the seconds handed to the encoder so
// far, until it is killed. The kind of file follows the path's extension (WMA otherwise).
// "header": the file is opened and nothing is written into it; "0" is printed once its header is.
// Usage: wma_writer_fixture PATH [FIRST_MS [header]]
#include "AudioLib.h"

#include "AudioTestUtil.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

int main(int argc, char *argv[]) {
    if (argc < 2)
        return 2;
    const std::int64_t firstMs = argc > 2 ? std::atoll(argv[2]) : 0;
    const TRecordingFormat format = RecordingFormatOfPath(argv[1]).value_or(TRecordingFormat::Wma);
    const DWORD bitrate = format == TRecordingFormat::Flac   ? 0
                          : format == TRecordingFormat::Opus ? 96000
                                                             : 128000;
    const HENCODE encoder = EncodeOpenFile(
        format, 44100, 2, firstMs ? ENCODE_NEW_FILE | ENCODE_SPAN : 0, bitrate, argv[1], firstMs);
    if (!encoder)
        return 1;
    if (argc > 3 && std::string_view(argv[3]) == "header") {
        std::printf("0\n");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::int64_t frame = 0;
    for (int block = 1;; ++block) {
        const auto pcm = MakeTone(44100, 2, 0.1, 440, 0.3, 1000, 0.3, frame);
        frame += std::int64_t(pcm.size() / 2);
        WmaEncodeWrite(encoder, pcm.data(), DWORD(pcm.size() * sizeof(std::int16_t)));
        std::printf("%.1f\n", block * 0.1);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
