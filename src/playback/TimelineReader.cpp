/*
 * Gives a station's time range as one unbroken run of interleaved 16-bit samples at one rate and
 * channel count. Read finds the piece that holds each position, FromPiece decodes it and Decode
 * refills the buffer between them; what no piece can give becomes silence and is noted as a gap.
 * The open piece is kept from call to call, so reading straight on is cheap, while a jump opens
 * and seeks again. PlannedGaps goes by the timeline alone and decodes nothing.
 */
#include "TimelineReader.h"

#include "AudioDecoder.h"

#include <QFile>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

// With no piece to take them from, the rate is 44100 and the sound mono, so an empty range still
// reads as silence of the right length: ten minutes are 600000 * 44100 / 1000 = 26460000 frames.
TTimelineReader::TTimelineReader(const QStringList &stationFolders, const QString &station,
                                 qint64 fromMs, qint64 toMs, int rate)
    : FTimeline(StationTimeline(stationFolders, station, fromMs, toMs, rate)), FFromMs(fromMs) {
    FRate = FTimeline.Rate ? FTimeline.Rate : 44100;
    FChannels = FTimeline.Channels ? FTimeline.Channels : 1;
    FFrames = (toMs - fromMs) * FRate / 1000;
    for (const TRecordingPiece &p : FTimeline.Pieces)
        FAny = FAny || (p.Frames > 0 && p.StartMs < toMs && p.EndMs() > fromMs);
    FUnreadable.fill(false, FTimeline.Pieces.size());
}

TTimelineReader::~TTimelineReader() = default;

void TTimelineReader::TResamplerFree::operator()(SwrContext *context) const {
    swr_free(&context);
}

// At 44100, frame 44 is 0.998 ms and gives 1; cut off instead of rounded, it would give 0.
qint64 TTimelineReader::MsAt(qint64 frame) const {
    // Rounded, as pieces are placed: a piece's first sample names its own start again.
    return FFromMs + qint64(std::llround(double(frame) * 1000.0 / FRate));
}

// Here at is the end of what is covered so far, and each piece counts only from there. In a range
// of 1000 frames, pieces over 100–400 and 300–600 leave the gaps 0–100 and 600–1000.
QList<QPair<qint64, qint64>> TTimelineReader::PlannedGaps() const {
    QList<QPair<qint64, qint64>> gaps;
    qint64 at = 0;
    auto gap = [&](qint64 until) {
        if (until > at)
            gaps << qMakePair(MsAt(at), MsAt(until));
        at = std::max(at, until);
    };
    for (const TRecordingPiece &p : FTimeline.Pieces) {
        const qint64 begin = std::max(p.Offset, at);
        const qint64 end = std::min(EndOf(p), FFrames);
        if (end <= begin)
            continue;
        gap(begin);
        at = end;
    }
    gap(FFrames);
    return gaps;
}

// Silence that starts where the last gap ended lengthens it, so a hole read in several blocks is
// noted as one gap.
void TTimelineReader::Silence(qint64 at, std::int16_t *out, qint64 frames) {
    std::memset(out, 0, size_t(frames * FChannels) * sizeof(std::int16_t));
    const qint64 fromMs = MsAt(at);
    const qint64 toMs = MsAt(at + frames);
    if (at == FGapEnd && !FGaps.isEmpty())
        FGaps.last().second = toMs;
    else
        FGaps << qMakePair(fromMs, toMs);
    FGapEnd = at + frames;
}

// Refills FPending from its start. True may come with nothing pending, when the resampler took
// samples in but gave none out yet; the caller then simply calls again. False means that the piece
// has ended.
bool TTimelineReader::Decode() {
    const int channels = FDecoder->Channels();
    FSource.resize(size_t(4096 * channels));
    const size_t got = FDecoder->Read(FSource.data(), 4096);
    FPendingAt = 0;
    if (!FResampler) {
        FPending.assign(FSource.begin(), FSource.begin() + std::ptrdiff_t(got * size_t(channels)));
        return got > 0;
    }
    // At the piece's end the resampler gives what it still holds, once.
    if (got == 0 && FFlushed)
        return false;
    FFlushed = got == 0;
    const int room = swr_get_out_samples(FResampler.get(), int(got)) + 16;
    FPending.resize(size_t(room * channels));
    auto *to = reinterpret_cast<std::uint8_t *>(FPending.data());
    const auto *from = reinterpret_cast<const std::uint8_t *>(FSource.data());
    const int made =
        swr_convert(FResampler.get(), &to, room, got ? &from : nullptr, got ? int(got) : 0);
    // Cut to what was really made, since room is an upper bound; an error counts as nothing made.
    FPending.resize(size_t(std::max(made, 0) * channels));
    return made > 0 || got > 0;
}

// Gives up to frames samples from at and returns how many it gave. Fewer than asked means that the
// piece is now marked unreadable, so Read fills the rest without it.
qint64 TTimelineReader::FromPiece(int index, qint64 at, std::int16_t *out, qint64 frames) {
    const TRecordingPiece &piece = FTimeline.Pieces.at(index);
    // A decoder that already stands at this sample is used on, with its pending samples and the
    // resampler's state; reopening at every block would lose both.
    if (FOpenPiece != index || !FDecoder || FNextAt != at) {
        FDecoder.reset();
        FResampler.reset();
        FPending.clear();
        FPendingAt = 0;
        FFlushed = false;
        FOpenPiece = index;
        FDecoder = TAudioDecoder::Open(QFile::encodeName(piece.Path).toStdString(), false);
        // Its own sample that sounds at that moment of the range.
        const qint64 own =
            piece.Rate == FRate ? at - piece.Offset : (at - piece.Offset) * piece.Rate / FRate;
        // For a piece of another rate the position is scaled: 48000 frames into it at 48000 are
        // its own sample 44100 at 44100.
        if (!FDecoder || !FDecoder->Seek(own)) {
            FDecoder.reset();
            FUnreadable[index] = true; // unreadable now: a gap
            return 0;
        }
        if (piece.Rate != FRate) {
            AVChannelLayout layout{};
            // The same layout on both sides, so the resampler changes only the rate; channels are
            // matched when the samples are copied out.
            av_channel_layout_default(&layout, FDecoder->Channels());
            SwrContext *context = nullptr;
            if (swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_S16, FRate, &layout,
                                    AV_SAMPLE_FMT_S16, piece.Rate, 0, nullptr) < 0 ||
                !context || swr_init(context) < 0) {
                swr_free(&context);
                FDecoder.reset();
                FUnreadable[index] = true;
                return 0;
            }
            FResampler.reset(context);
        }
    }
    const int from = FDecoder->Channels();
    qint64 done = 0;
    while (done < frames) {
        // FPendingAt counts frames and FPending.size() single samples, hence the product.
        if (FPendingAt * size_t(from) >= FPending.size() && !Decode())
            break;
        const size_t pending = FPending.size() / size_t(from) - FPendingAt;
        const size_t n = std::min<size_t>(pending, size_t(frames - done));
        // Mono to stereo on both sides; stereo to mono, their mean.
        const std::int16_t *in = FPending.data() + FPendingAt * size_t(from);
        std::int16_t *to = out + done * FChannels;
        // The mean is taken in int, because the sum of two samples can pass 16 bits: 30000 + 30000
        // is 60000.
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < FChannels; ++c)
                to[i * size_t(FChannels) + size_t(c)] =
                    from == FChannels ? in[i * size_t(from) + size_t(c)]
                    : from == 1       ? in[i]
                                      : std::int16_t((int(in[i * 2]) + int(in[i * 2 + 1])) / 2);
        FPendingAt += n;
        done += qint64(n);
    }
    if (done < frames) {
        // A resampled piece may end a sample or two short of where its length, counted at
        // the range's rate, puts its end: those are silence, not a gap.
        const qint64 shortBy = EndOf(piece) - (at + done);
        if (piece.Rate != FRate && shortBy <= 2) {
            std::memset(out + done * FChannels, 0,
                        size_t((frames - done) * FChannels) * sizeof(std::int16_t));
            done = frames;
        } else {
            FUnreadable[index] = true; // cut short: the rest is a gap
        }
    }
    // Where the next call must begin for the decoder to be used on.
    FNextAt = at + done;
    return done;
}

// Stops at the end of the range: with 100 frames left, a request for 4096 gives 100, and past the
// end 0. The frames returned include silence.
qint64 TTimelineReader::Read(qint64 at, std::int16_t *out, qint64 frames) {
    frames = std::clamp<qint64>(FFrames - at, 0, frames);
    qint64 done = 0;
    // Each turn either moves done on or marks a piece unreadable, so the loop ends even when no
    // piece can be read.
    while (done < frames) {
        const qint64 pos = at + done;
        // The piece that holds pos, else where the next one begins.
        qint64 next = FFrames;
        int holder = -1;
        for (int i = 0; i < FTimeline.Pieces.size(); ++i) {
            const TRecordingPiece &p = FTimeline.Pieces.at(i);
            if (FUnreadable.at(i))
                continue;
            // A piece that overlaps the one before gives way to it, as the export has it.
            const qint64 begin = p.Offset, end = EndOf(p);
            if (pos >= begin && pos < end) {
                holder = i;
                next = end;
                break;
            }
            if (begin > pos)
                next = std::min(next, begin);
        }
        // Goes no further than the holder's end or, in a hole, the start of the next readable
        // piece.
        const qint64 n = std::min(next, at + frames) - pos;
        std::int16_t *to = out + done * FChannels;
        if (holder < 0) {
            Silence(pos, to, n);
            done += n;
            continue;
        }
        const qint64 got = FromPiece(holder, pos, to, n);
        done += got;
    }
    return frames;
}
