#pragma once

#include "FFmpegPtr.h"

#include <cstdint>
#include <memory>
#include <string>

// MP3 (libmp3lame, constant bit rate) made from 16-bit interleaved PCM as it comes, for a
// listener: plain MPEG audio frames, which a browser plays as they arrive. Not thread-safe:
// one request's thread.
class TMp3Stream {
public:
    // nullptr when the encoder is missing or refuses the format (why in error).
    static std::unique_ptr<TMp3Stream> Open(int rate, int channels, std::string *error = nullptr);
    // The bit rate chosen for that format: speech and music well, at a listener's data cost.
    static int BitrateFor(int rate, int channels);

    // Appends to out the frames that the samples complete.
    bool Write(const std::int16_t *samples, std::int64_t frames, std::string &out);
    // Appends the rest (the last partial frame, padded) to out.
    bool Finish(std::string &out);

private:
    TMp3Stream() = default;
    bool EncodePending(bool last, std::string &out);
    bool Drain(std::string &out);
    TCodecContextPtr FCodec;
    TFramePtr FFrame;
    TPacketPtr FPacket;
    int FChannels = 1;
    int FFrameSamples = 1152;
    int FPending = 0; // samples per channel waiting in FFrame
    std::int64_t FPts = 0;
};
