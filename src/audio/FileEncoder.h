#pragma once

#include "AudioTypes.h"
#include "FFmpegPtr.h"
#include "RecordingFormat.h"
#include "SpscRing.h"
#include "WriterThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SwrContext;

// One recording file being written (WMA, MP3, Opus in Ogg or FLAC). Write() is called on the
// capture thread: it only copies the block into the ring. A writer thread (the deck's, shared by
// its files) encodes what the ring holds and writes each packet to the file as soon as it is made,
// so a file cut short by a crash still decodes. The writer sleeps until a ring holds WakeMs of
// audio: an idle file, one opened ahead for the next period, costs no wakeup at all.
class TFileEncoder {
public:
    static constexpr double RingSeconds = 20;
    // Audio that wakes the writer: what a kill can leave unencoded, beside the capture's own.
    // A capture fragment at least this long wakes it once per fragment.
    static constexpr int WakeMs = 200;
    // How much of the ring is kept resident ahead of the capture: while the disk keeps up, the
    // rest of the 20 s costs no memory.
    static constexpr int AheadMs = 2000;

    // Opens the file and writes its header; nullptr on failure. newOnly: a file of the same
    // name is never replaced (nullptr with errno EEXIST); otherwise it is.
    // Opus is encoded at 48 kHz (its only full rate): the capture is resampled inside, and the
    // file's header keeps the capture's rate as its input rate, which the decoder returns to.
    // writer: the thread that writes it (a deck's, shared by its files); none gives it its own.
    static std::unique_ptr<TFileEncoder>
    Open(int rate, int channels, int bitrate, const std::string &path, std::string *error = nullptr,
         bool newOnly = false, bool span = false,
         const std::vector<std::pair<std::string, std::string>> &tags = {},
         std::int64_t spanFirstMs = 0, TRecordingFormat format = TRecordingFormat::Wma,
         std::shared_ptr<TWriterThread> writer = {});
    ~TFileEncoder();

    // Capture thread: never blocks. A block that does not fit (a disk that stalls) is dropped
    // and counted, and as much silence takes its place as soon as there is room again (or when
    // the file closes), so that every later sample keeps its true place in the file.
    void Write(const void *buffer, DWORD bytes);
    // The same without calling the writer: true when the ring holds enough to call it (the
    // caller calls the file's writer once for all the files it wrote to).
    bool Append(const void *buffer, DWORD bytes);
    // Caller's thread, before Close: the span the file states (a file opened with span).
    bool SetSpan(std::int64_t firstMs, std::int64_t samples);
    // Caller's thread, before Close: a tag's final text, which must be as long as the one it was
    // opened with (the header is rewritten in place): in UTF-16 units for WMA, in UTF-8 bytes
    // for the others.
    void SetTag(const std::string &key, const std::string &value);
    // Samples per channel in a codec frame.
    int FrameSamples() const;
    TRecordingFormat Format() const { return FFormatKind; }
    // Caller's thread: drains the ring, encodes the rest and completes the file.
    bool Close();
    // For a caller that can wait (an export): from now on it encodes and writes on its own
    // thread through EncodeNow, with no ring and no writer thread between.
    void WriteOnCallersThread();
    // After WriteOnCallersThread: encodes frames of interleaved samples now; false once a write
    // failed.
    bool EncodeNow(const std::int16_t *samples, size_t frames);
    // Writer thread: encodes a piece of what the ring holds; false when it held nothing.
    bool Step(std::vector<char> &chunk);
    // Writer thread: makes what was written durable once two seconds have passed since the last
    // time; true while written data still waits for that.
    bool SyncIfDue();

    // Bytes in the ring that the writer has not taken yet.
    size_t PendingBytes() const { return FRing.ReadAvailable(); }
    // What the ring holds at most.
    size_t CapacityBytes() const { return FRing.Capacity(); }
    std::uint64_t OverflowBytes() const { return FOverflow.load(std::memory_order_relaxed); }
    // A write to the file failed (disk full, device gone): what is written so far stays.
    bool Failed() const { return FFailed.load(std::memory_order_relaxed); }
    // Bytes of audio that reached the file (past its header), without a failed write.
    std::int64_t AudioBytes() const { return FAudioBytes.load(std::memory_order_relaxed); }

private:
    TFileEncoder(int rate, int channels, TRecordingFormat format);
    bool OpenCodec(int bitrate, std::string *error);
    bool Init(int bitrate, const std::string &path, std::string *error, bool newOnly, bool span,
              const std::vector<std::pair<std::string, std::string>> &tags);
    bool EncodeAvailable(bool final);
    bool EncodeFrame(AVFrame *frame);

    const int FRate;
    const int FChannels;
    const TRecordingFormat FFormatKind;
    int FCodecRate = 0; // the rate inside the file: FRate but for Opus
    SwrContext *FSwr = nullptr;
    std::vector<std::int16_t> FResampled;
    std::int64_t FFedFrames = 0;  // capture-rate frames fed
    std::int64_t FMadeFrames = 0; // frames the resampler made of them
    // Capture-rate samples into FPending (through the resampler when the rates differ); flush:
    // the resampler's last samples, once no more come.
    void Feed(const std::int16_t *samples, size_t count, bool flush = false);
    std::string FOpenSpan; // the span's text as written at open, replaced in place at close
    std::vector<std::pair<std::string, std::string>> FOpenTags;
    TSpscRing FRing;
    TOutputContextPtr FFormat;
    TCodecContextPtr FCodec;
    TFramePtr FFrame;
    TPacketPtr FPacket;
    AVStream *FStream = nullptr;
    std::vector<std::int16_t> FPending; // samples waiting for a whole codec frame
    size_t FPendingFrames = 0;
    std::int64_t FNextPts = 0;
    // Set while the writer thread serves this file; Close takes it back.
    std::shared_ptr<TWriterThread> FWriter;
    size_t FWakeBytes = 0;
    // Closing thread: the ring's rest and the codec's last frames.
    void Finish();
    size_t BytesOf(int ms) const;
    std::atomic<bool> FFailed{false};
    std::string FCreated; // the file claimed by a new-only open, removed if the open fails
    bool FSpan = false;
    std::int64_t FSpanFirstMs = 0;
    std::int64_t FSpanSamples = 0;
    std::vector<std::pair<std::string, std::string>> FFinalTags;
    std::atomic<std::uint64_t> FOverflow{0};
    // Capture thread: dropped audio whose silence has not entered the ring yet; read by the
    // writer once the file closes (the capture has moved on by then).
    std::uint64_t FGapBytes = 0;
    std::vector<char> FZeros;
    void FillGap(std::uint64_t bytes);
    std::int64_t FHeaderBytes = 0;
    std::atomic<std::int64_t> FAudioBytes{0};
    bool FClosed = false;
    bool FOpened = false; // opened whole: closing completes it
    // Writer thread: a second descriptor of the file, for making what was written durable.
    int FSyncFd = -1;
    std::chrono::steady_clock::time_point FLastSync;
    bool FUnsynced = false;
};
