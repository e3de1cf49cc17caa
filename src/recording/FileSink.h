#pragma once

#include "AudioTypes.h"
#include "RecordingFormat.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

class TWriterThread;

// Where the recording engine's files go: recordings on disk, or, in a simulation, a record of
// which samples reached which file. Handles are the audio layer's encoder handles (0: none).
class TFileSink {
public:
    virtual ~TFileSink() = default;

    // User-interface thread. Creates a new file; never replaces one. 0 on failure, with *taken
    // set when the name already exists. firstMs: when its first own sample is due (ms since
    // the epoch), stated from the start so that a file cut short still tells where it lies.
    virtual HENCODE Create(const QString &path, int rate, int channels, int bitrate,
                           std::int64_t firstMs, bool *taken) = 0;
    // Capture thread; never blocks. count: interleaved 16-bit samples.
    virtual void Write(HENCODE file, const std::int16_t *samples, size_t count) = 0;
    // Capture thread, after a block's writes to every file: the writer takes them all at once.
    virtual void Flush() {}
    // Capture thread: the codec's lead-in at the start of a file, audio that the previous file
    // already holds.
    virtual void Prime(HENCODE file, const std::int16_t *samples, size_t count) {
        Write(file, samples, count);
    }
    // User-interface thread, before Close: the file's own part, after its lead-in frame: when
    // its first own sample was taken (ms since the epoch) and how many own samples follow.
    virtual void SetSpan(HENCODE file, std::int64_t firstMs, std::int64_t samples) = 0;
    // User-interface thread: completes the file; false when it could not be written whole.
    virtual bool Close(HENCODE file) = 0;
    // User-interface thread: a closed file goes away.
    virtual void Remove(const QString &path) = 0;
    // User-interface thread: an open file takes another name; never replaces a file.
    virtual bool Rename(const QString &from, const QString &to) = 0;
    virtual bool Failed(HENCODE file) const = 0;
    // Creating and completing files may wait on a disk: the engine does it off its thread.
    virtual bool MayBlock() const { return false; }
    // Audio has reached the file on disk (past its header). A sink that cannot tell says so.
    virtual bool AudioOnDisk(HENCODE) const { return true; }
    virtual std::uint64_t OverflowBytes(HENCODE file) const = 0;
};

// The real files: the audio layer's encoders, of the format the deck records in.
class TEncodedFileSink : public TFileSink {
public:
    TEncodedFileSink();
    // User-interface thread, between recordings.
    void SetFormat(TRecordingFormat format) { FFormat = format; }
    // Only a codec that drops its first frame takes the lead-in; the others state their own
    // delay in the file, so that it decodes from its first own sample.
    void Prime(HENCODE file, const std::int16_t *samples, size_t count) override {
        if (NeedsLeadIn(FFormat))
            Write(file, samples, count);
    }
    HENCODE Create(const QString &path, int rate, int channels, int bitrate, std::int64_t firstMs,
                   bool *taken) override;
    void Write(HENCODE file, const std::int16_t *samples, size_t count) override;
    void Flush() override;
    void SetSpan(HENCODE file, std::int64_t firstMs, std::int64_t samples) override;
    bool Close(HENCODE file) override;
    void Remove(const QString &path) override;
    bool Rename(const QString &from, const QString &to) override;
    bool Failed(HENCODE file) const override;
    bool AudioOnDisk(HENCODE file) const override;
    bool MayBlock() const override { return true; }
    std::uint64_t OverflowBytes(HENCODE file) const override;

private:
    TRecordingFormat FFormat = TRecordingFormat::Wma;
    // The deck's writer thread: every file of the deck shares it. None when the system could
    // not start it: each file then writes on a thread of its own.
    const std::shared_ptr<TWriterThread> FWriter;
    bool FDue = false; // capture thread: a file's ring holds enough to wake the writer
};
