#pragma once

#include "AudioDecoder.h"
#include "AudioTypes.h"
#include "SpscRing.h"

#include <pulse/pulseaudio.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One stream made from a file. A decode stream is read by its caller (GetData). A playback
// stream has a thread of its own that decodes ahead into a ring, which the sound server's
// write callback empties; the same thread watches the position and calls the syncs.
//
// Called on any thread; the write callback runs on the sound server's thread and takes no lock.
class TPlayStream {
public:
    // sink: the server's name of the output, empty for its default; device 0 plays nothing.
    static std::unique_ptr<TPlayStream> Open(const std::string &path, DWORD flags, DWORD device,
                                             const std::string &sink);
    ~TPlayStream();
    TPlayStream(const TPlayStream &) = delete;
    TPlayStream &operator=(const TPlayStream &) = delete;

    // The handle it is known by, given to the syncs.
    void SetHandle(DWORD handle) { FHandle = handle; }
    DWORD Device() const { return FDevice; }
    bool IsDecode() const { return FFlags & STREAM_DECODE; }
    unsigned FrameBytes() const { return FFrameBytes; }

    // Of the file being heard.
    QWORD LengthBytes();
    QWORD PositionBytes();
    // The position together with the number of chained files heard so far (0 for the first).
    QWORD PositionBytes(DWORD &file);
    bool SetPositionBytes(QWORD bytes);
    double BytesToSeconds(QWORD bytes) const;
    QWORD SecondsToBytes(double seconds) const;
    // Decode streams only: bytes of samples read, or -1 (all bits) when this is no decode stream
    // or the end was reached before.
    DWORD GetData(void *buffer, DWORD bytes);

    bool Play(bool restart);
    bool Pause();
    bool Stop();
    DWORD IsActive();
    DWORD Flags(DWORD flags, DWORD mask);
    void SetVolume(float volume);
    float Volume() const { return FVolume.load(); }
    void SlideVolume(float volume, DWORD milliseconds);
    bool IsSliding();
    void Update();
    DWORD Level();

    // Playback streams: once the file being decoded reaches endFrame, the samples that follow
    // are path's from startFrame on, with no break. path must have this stream's rate and
    // channels. One file waits at a time; a later call replaces it.
    bool Chain(const std::string &path, std::int64_t endFrame, std::int64_t startFrame);

    HSYNC SetSync(DWORD type, QWORD param, SYNCPROC proc, void *user);
    bool RemoveSync(HSYNC sync);

private:
    struct TSync {
        HSYNC Handle;
        DWORD Type;
        std::int64_t Frame; // position syncs
        SYNCPROC Proc;
        void *User;
    };
    // From this ring sample on, the samples are those of the file from Index on; File counts
    // the chained files before it.
    struct TSegment {
        std::uint64_t RingFrame;
        std::int64_t Index;
        std::int64_t Length;
        DWORD File;
    };
    // A file that plays on from this one.
    struct TChained {
        std::unique_ptr<TAudioDecoder> Decoder;
        std::int64_t End = 0;   // of the file before it
        std::int64_t Start = 0; // of its own
        std::int64_t Length = 0;
    };

    TPlayStream() = default;
    static std::int64_t LengthOf(TAudioDecoder &decoder, DWORD flags);
    bool ConnectServer(); // with the server's lock held
    void DisconnectServer();
    void Run();
    bool FillOne(std::unique_lock<std::mutex> &lock);
    // FMutex held, connected: the ring primed, the server is handed samples again.
    void Resume(std::unique_lock<std::mutex> &lock);
    void SwitchToChained(); // FMutex held: the waiting file's samples follow from here
    void BackToHeardFile(); // FMutex held: before a seek, which is one in the file heard
    const TSegment &HeardSegment() const; // FMutex held
    std::uint64_t Heard() const;          // ring frames played out of the server (FMutex)
    std::int64_t CurrentFrame() const;    // FMutex held
    void CollectEvents(std::vector<TSync> &fire);
    void Fire(const std::vector<TSync> &fire);
    void ResetPlayback(std::int64_t frame); // FMutex held
    // FMutex held: the state becomes state and the output stops asking for samples.
    void Halt(DWORD state);
    static void OnWrite(pa_stream *stream, size_t bytes, void *self);
    static void OnState(pa_stream *stream, void *self);

    DWORD FHandle = 0;
    DWORD FFlags = 0;
    DWORD FDevice = 0;
    std::string FSink;
    int FRate = 0;
    int FChannels = 0;
    unsigned FFrameBytes = 0;

    std::mutex FMutex; // everything below but the atomics
    std::unique_ptr<TAudioDecoder> FDecoder;
    TChained FChained;
    // The file still heard while its successor is decoded: kept for a seek back into it.
    TChained FPrevious;
    DWORD FDecodedFile = 0; // chained files decoded from so far
    std::int64_t FDecodedLength = 0;
    DWORD FHeardFile = 0;
    bool FDecoderEnded = false;
    bool FLoop = false;
    DWORD FState = ACTIVE_STOPPED;
    std::uint64_t FPushed = 0; // frames written to the ring since the last reset
    std::deque<TSegment> FSegments;
    std::deque<std::uint64_t> FEndMarks; // ring frames at which a pass of the file ends
    std::int64_t FLastFrame = 0;         // position at the last look, for the position syncs
    std::vector<TSync> FSyncs;
    HSYNC FNextSync = 1;
    bool FSliding = false;
    bool FSlideEnded = false;
    float FSlideFrom = 1, FSlideTo = 1;
    double FSlideStart = 0, FSlideMs = 0;
    std::vector<std::int16_t> FChunk;

    std::condition_variable FWake;
    bool FQuit = false;
    std::thread FThread;
    std::recursive_mutex FCallMutex; // held while syncs are called, so RemoveSync waits them out

    // Shared with the write callback.
    std::unique_ptr<TSpscRing> FRing;
    pa_stream *FStream = nullptr;
    std::atomic<std::uint64_t> FConsumed{0};      // ring frames handed to the server
    std::atomic<std::uint64_t> FSilenceFrames{0}; // silence handed over since the last sample
    std::uint64_t FQueueFrames = 0;               // the server's queue, kept full
    // Frames handed to the server since the last reset, silence included, and for each recent
    // write where its samples stand in them (written under the server's lock).
    std::atomic<std::uint64_t> FWritten{0};
    struct TWriteMark {
        std::uint64_t Written = 0;  // frames handed over before this write
        std::uint64_t Consumed = 0; // ring frames before it
        std::uint64_t Frames = 0;   // ring frames in it (the rest was silence)
    };
    std::array<TWriteMark, 256> FWriteMarks;
    std::uint64_t FWriteCount = 0;
    pa_sample_spec FSpec{};
    pa_operation *FTimingAsked = nullptr; // under the server's lock
    // What was heard when the output stopped: the server's later timing (its buffer let go)
    // moves no position while it stands. FMutex.
    bool FHeldValid = false;
    std::uint64_t FHeld = 0;
    // The most heard so far since the last reset: the server's timing, corrected as it comes,
    // never takes the position back (a step back would read as a loop to the position syncs).
    mutable std::uint64_t FHeardMost = 0;
    std::uint64_t HeardNow() const;
    void AskTiming(); // the server's lock held
    std::atomic<float> FVolume{1.0f};
    // The peaks of the latest blocks handed over, each with the ring frame it ends at: the
    // level is that of the block being heard, not of the one just written.
    struct TLevelMark {
        std::atomic<std::uint64_t> End{0};
        std::atomic<DWORD> Level{0};
    };
    std::array<TLevelMark, 64> FLevelMarks;
    std::atomic<std::uint64_t> FLevelCount{0};
    std::atomic<bool> FServerLost{false};
    std::atomic<bool> FRunning{false}; // the write callback hands out samples
};
