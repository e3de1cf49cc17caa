// A play stream that goes on into another file: the chained file's decoder takes over at the
// stated end of the current file's own samples, in the same ring, so nothing restarts in the
// sound server.
#include "PlayStream.h"

#include <algorithm>

void TPlayStream::SwitchToChained() {
    FPrevious.Decoder = std::move(FDecoder);
    FPrevious.Length = FDecodedLength;
    FPrevious.End = FChained.End;
    FPrevious.Start = FChained.Start;
    FDecoder = std::move(FChained.Decoder);
    FDecoder->Seek(FChained.Start);
    FDecodedLength = FChained.Length;
    ++FDecodedFile;
    FChained = {};
    FSegments.push_back({FPushed, FDecoder->Position(), FDecodedLength, FDecodedFile});
}

void TPlayStream::BackToHeardFile() {
    if (!FPrevious.Decoder)
        return;
    if (HeardSegment().File != FDecodedFile) {
        // The switch was decoded but not yet heard: the chained file waits again.
        FChained.Decoder = std::move(FDecoder);
        FChained.Decoder->Seek(FPrevious.Start);
        FChained.End = FPrevious.End;
        FChained.Start = FPrevious.Start;
        FChained.Length = FDecodedLength;
        FDecoder = std::move(FPrevious.Decoder);
        FDecodedLength = FPrevious.Length;
        --FDecodedFile;
    }
    FPrevious = {};
}

const TPlayStream::TSegment &TPlayStream::HeardSegment() const {
    const std::uint64_t consumed = Heard();
    const TSegment *segment = &FSegments.front();
    for (const TSegment &s : FSegments)
        if (s.RingFrame <= consumed)
            segment = &s;
    return *segment;
}

bool TPlayStream::Chain(const std::string &path, std::int64_t endFrame, std::int64_t startFrame) {
    if (IsDecode() || endFrame < 0 || startFrame < 0)
        return false;
    // Opened before the lock is taken: opening reads the file, which can take a while.
    auto decoder = TAudioDecoder::Open(path, FFlags & SAMPLE_MONO, !IsDecode());
    if (!decoder || decoder->Rate() != FRate || decoder->Channels() != FChannels)
        return false;
    const std::int64_t length = LengthOf(*decoder, FFlags);
    std::lock_guard lock(FMutex);
    if (FPrevious.Decoder) {
        if (HeardSegment().File != FDecodedFile)
            return false; // the last switch is still to be heard: ask again then
        FPrevious = {};
    }
    if (FDecoderEnded && !FEndMarks.empty() && FEndMarks.back() == FPushed &&
        FDecoder->Position() <= endFrame) {
        // Decoded to its end already: the chained file follows the last sample instead.
        FEndMarks.pop_back();
        FDecoderEnded = false;
    } else if (FDecoder->Position() > endFrame) {
        // Decoded beyond the end already: decode again from what is heard.
        const TSegment &heard = HeardSegment();
        const std::int64_t now = CurrentFrame();
        if (heard.File != FDecodedFile || now > endFrame || !FDecoder->Seek(now))
            return false;
        ResetPlayback(FDecoder->Position());
    }
    FChained.Decoder = std::move(decoder);
    FChained.End = endFrame;
    FChained.Start = startFrame;
    FChained.Length = length;
    FWake.notify_all();
    return true;
}
