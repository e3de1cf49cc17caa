#pragma once

#include "FFmpegPtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SwrContext;

// Decodes one audio file into 16-bit interleaved samples (one or two channels, the file's own
// rate) and keeps a position that is exact to the sample.
//
// Every decoded frame is placed on one timeline, counted in samples from the first sample the
// decoder gives when reading from the start. A frame's place comes from its timestamp, snapped
// to the codec's frame grid (container timestamps are often whole milliseconds); a frame without
// a timestamp follows the one before it. Reading straight through and reading after a seek use
// the same rule, so both give the same samples at the same positions.
//
// Not thread-safe: one thread at a time.
class TAudioDecoder {
public:
    // nullptr when the file cannot be opened, holds no audio, or its codec is unknown.
    // follow: a recording under way is followed as it grows (see Waiting): for playing it; a
    // reader that wants the file as it stands (a repair, an export) leaves it off.
    static std::unique_ptr<TAudioDecoder> Open(const std::string &path, bool mono,
                                               bool follow = false);
    ~TAudioDecoder();
    TAudioDecoder(const TAudioDecoder &) = delete;
    TAudioDecoder &operator=(const TAudioDecoder &) = delete;

    int Rate() const { return FRate; }
    int Channels() const { return FChannels; }

    // The length that the file's header states, in samples per channel; -1 when it states none.
    std::int64_t HeaderFrames() const { return FHeaderFrames; }
    // The container's short name as FFmpeg knows it ("asf", "wav"…).
    std::string Container() const;
    // The exact length, found by decoding the end of the file. Keeps the position.
    std::int64_t ScanFrames();

    // Sample (per channel) that the next Read starts at.
    std::int64_t Position() const { return FNext; }
    // Places the position on that sample (beyond the end: at the end). False when the file
    // cannot be positioned.
    bool Seek(std::int64_t frame);
    // Up to frames samples per channel, interleaved; fewer only at the end (0 there).
    size_t Read(std::int16_t *out, size_t frames);
    bool AtEnd();
    // A recording under way (its writer holds the file's lock) is followed: at what has been
    // written so far, Read gives what there is and Waiting() is true until more arrives; once
    // the writer lets go, the end is the end.
    bool Waiting() const { return FWaiting; }

private:
    TAudioDecoder() = default;
    bool Init(const std::string &path, bool mono, bool follow);
    bool OpenInput();
    // Decodes the next frame onto the pending samples; false at the end of the file.
    bool DecodeMore();
    bool ReceiveFrame();
    bool Convert(const AVFrame *frame);
    void Place(const AVFrame *frame);
    void Append(std::int64_t at, const std::int16_t *samples, std::int64_t count);
    void ResetPending();
    void Restart();
    bool SeekToStart();
    bool SeekNear(double seconds);
    bool Skip(std::int64_t frame);
    std::int64_t LastPacketEnd();
    // Whether a writer holds the file now; whether a whole packet past the read position is
    // in the file already.
    bool Written() const;
    bool WholePacketAhead() const;

    std::string FPath;
    int FFollowFd = -1; // open only while the file is being written
    bool FWaiting = false;
    TInputContextPtr FFormat;
    TCodecContextPtr FCodec;
    TPacketPtr FPacket;
    TFramePtr FFrame;
    SwrContext *FSwr = nullptr;
    int FSwrFormat = -1;
    AVChannelLayout FSwrLayout{};
    int FConvertChannels = 0;
    int FStream = -1;
    int FRate = 0;
    int FChannels = 0;
    // A file encoded at another rate than it was taken (Opus: 48 kHz) is given back at the
    // rate it was taken, as its header states; 0 otherwise.
    int FCodedRate = 0;
    std::int64_t FEndTs = 0; // where the last decoded frame ends, in the stream's time base
    bool FinishResampling();
    int FSourceChannels = 0;
    double FTimeBase = 0;
    int FGrid = 0; // 0: not known yet
    int FFramesSeen = 0;
    std::int64_t FTolerance = 1;
    std::int64_t FHeaderFrames = -1;
    std::int64_t FScanned = -1;

    bool FHaveOrigin = false;
    std::int64_t FOriginTs = 0; // timestamp of sample 0
    bool FDrained = false;      // the decoder has given its last frame
    bool FEndOfInput = false;   // no more packets

    std::int64_t FNext = 0;         // position: next sample a Read gives
    std::int64_t FExpected = 0;     // sample following the last placed frame; -1 right after a seek
    std::int64_t FFirstPlaced = -1; // where the first frame after a seek went
    // Decoded samples not yet read, starting at sample FPendingStart.
    std::vector<std::int16_t> FPending;
    size_t FPendingOffset = 0; // in samples per channel
    std::int64_t FPendingStart = 0;
    std::vector<std::int16_t> FConvert;
    std::vector<std::int16_t> FSilence;
};
