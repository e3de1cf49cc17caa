#include "AudioDecoder.h"

#include "MediaOpen.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sample 0 lies this far, at most, after a seek's landing, so that the decoder's overlap with
// the frames before has settled when the wanted sample comes.
constexpr double PrerollSeconds = 0.5;
// A jump forward in the timestamps up to this long is a gap in the file: it is filled with
// silence so that later samples keep their places. A longer one is a broken timestamp.
constexpr int MaxGapSeconds = 10;

// The frame length of the codecs whose frames the container stamps coarsely, as their
// decoders derive it from the rate; 0 when not known here.
int KnownFrameLength(AVCodecID codec, int rate) {
    if (codec != AV_CODEC_ID_WMAV1 && codec != AV_CODEC_ID_WMAV2)
        return 0;
    if (rate <= 16000)
        return 512;
    if (rate <= 22050 || (rate <= 32000 && codec == AV_CODEC_ID_WMAV1))
        return 1024;
    return 2048;
}

} // namespace

std::unique_ptr<TAudioDecoder> TAudioDecoder::Open(const std::string &path, bool mono,
                                                   bool follow) {
    // Damaged files are expected and answered by results, not by messages on the terminal.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    std::unique_ptr<TAudioDecoder> decoder(new TAudioDecoder);
    if (!decoder->Init(path, mono, follow))
        return nullptr;
    return decoder;
}

TAudioDecoder::~TAudioDecoder() {
    if (FFollowFd >= 0)
        ::close(FFollowFd);
    swr_free(&FSwr);
    av_channel_layout_uninit(&FSwrLayout);
}

bool TAudioDecoder::OpenInput() {
    AVFormatContext *format = OpenMediaFile(FPath);
    if (!format)
        return false;
    FFormat.reset(format);
    return true;
}

std::string TAudioDecoder::Container() const {
    return FFormat && FFormat->iformat && FFormat->iformat->name ? FFormat->iformat->name : "";
}

bool TAudioDecoder::Written() const {
    if (FFollowFd < 0)
        return false;
    // The recorder holds an exclusive lock on each file it writes, until it completes it.
    if (::flock(FFollowFd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(FFollowFd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

bool TAudioDecoder::WholePacketAhead() const {
    struct stat st {};
    if (!FFormat || !FFormat->pb || ::fstat(FFollowFd, &st) != 0)
        return true;
    // ASF packets are of one size; other containers' frames and pages are smaller than this.
    const std::int64_t packet = FFormat->packet_size > 0 ? FFormat->packet_size : 2048;
    return std::int64_t(st.st_size) - avio_tell(FFormat->pb) >= packet;
}

bool TAudioDecoder::Init(const std::string &path, bool mono, bool follow) {
    FPath = path;
    // A file still being recorded is followed as it grows (see Waiting); any other is read to
    // its end as it stands.
    FFollowFd = follow ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (FFollowFd >= 0 && !Written()) {
        ::close(FFollowFd);
        FFollowFd = -1;
    }
    if (!OpenInput() || avformat_find_stream_info(FFormat.get(), nullptr) < 0)
        return false;
    const AVCodec *codec = nullptr;
    FStream = av_find_best_stream(FFormat.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (FStream < 0 || !codec)
        return false;
    for (unsigned i = 0; i < FFormat->nb_streams; ++i)
        if (int(i) != FStream)
            FFormat->streams[i]->discard = AVDISCARD_ALL;
    const AVStream *stream = FFormat->streams[FStream];
    FCodec.reset(avcodec_alloc_context3(codec));
    if (!FCodec || avcodec_parameters_to_context(FCodec.get(), stream->codecpar) < 0)
        return false;
    FCodec->pkt_timebase = stream->time_base;
    if (avcodec_open2(FCodec.get(), codec, nullptr) < 0)
        return false;
    FRate = FCodec->sample_rate;
    // Opus keeps the rate it was taken at in its identification header.
    const AVCodecParameters *par = stream->codecpar;
    if (par->codec_id == AV_CODEC_ID_OPUS && par->extradata_size >= 16 &&
        std::memcmp(par->extradata, "OpusHead", 8) == 0) {
        const int input =
            int(unsigned(par->extradata[12]) | unsigned(par->extradata[13]) << 8 |
                unsigned(par->extradata[14]) << 16 | unsigned(par->extradata[15]) << 24);
        if (input >= 8000 && input <= 96000 && input != FRate) {
            FCodedRate = FRate;
            FRate = input;
        }
    }
    FSourceChannels = FCodec->ch_layout.nb_channels;
    if (FRate <= 0 || FSourceChannels <= 0)
        return false;
    FChannels = mono || FSourceChannels == 1 ? 1 : 2;
    FTimeBase = av_q2d(stream->time_base);
    // Containers that stamp in coarser steps than a sample (ASF: milliseconds) get the frames
    // that follow a seek snapped to the codec's frame grid; finer stamps are exact as they are.
    const bool coarse = FTimeBase * FRate > 1.0;
    FGrid = coarse ? KnownFrameLength(FCodec->codec_id, FRate) : 1;
    FTolerance = std::max<std::int64_t>(1, std::int64_t(std::ceil(FTimeBase * FRate))) + 1;
    // The resampler holds back a few samples at first: frames follow on regardless.
    if (FCodedRate)
        FTolerance = 64;

    double headerSeconds = -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        headerSeconds = double(stream->duration) * FTimeBase;
    else if (FFormat->duration != AV_NOPTS_VALUE && FFormat->duration > 0 &&
             FFormat->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        headerSeconds = double(FFormat->duration) / AV_TIME_BASE;
    // A header is believed only as far as the file's size and bit rate allow (a flipped bit
    // can state thousands of years): beyond that the length is measured.
    const std::int64_t bytes = FFormat->pb ? avio_size(FFormat->pb) : -1;
    const std::int64_t bitrate = stream->codecpar->bit_rate;
    if (headerSeconds > 0 && bytes > 0 && bitrate > 0 &&
        headerSeconds > 2.0 * double(bytes) * 8.0 / double(bitrate) + 10.0)
        headerSeconds = -1;
    if (headerSeconds > 0 && headerSeconds < 1e7)
        FHeaderFrames = std::llround(headerSeconds * FRate);

    FPacket.reset(av_packet_alloc());
    FFrame.reset(av_frame_alloc());
    if (!FPacket || !FFrame)
        return false;
    // The first frame fixes sample 0; a file with no audio at all opens empty. The first few
    // frames' lengths tell the grid of a codec whose frame length is not known here.
    while (FFramesSeen < 8 && DecodeMore()) {
    }
    if (!coarse || FGrid <= 0)
        FGrid = 1;
    return true;
}

bool TAudioDecoder::ReceiveFrame() {
    const int result = avcodec_receive_frame(FCodec.get(), FFrame.get());
    if (result == AVERROR(EAGAIN))
        return false;
    if (result < 0) {
        FDrained = true;
        return FinishResampling();
    }
    if (FFrame->best_effort_timestamp != AV_NOPTS_VALUE)
        FEndTs = std::max(FEndTs,
                          FFrame->best_effort_timestamp +
                              av_rescale_q(FFrame->nb_samples, AVRational{1, FFrame->sample_rate},
                                           FFormat->streams[FStream]->time_base));
    Place(FFrame.get());
    av_frame_unref(FFrame.get());
    return true;
}

bool TAudioDecoder::DecodeMore() {
    for (;;) {
        if (ReceiveFrame())
            return true;
        if (FDrained)
            return false;
        if (FEndOfInput) {
            // Flush was sent and the decoder still answers "again": nothing more will come.
            FDrained = true;
            return false;
        }
        // At the edge of a recording under way: nothing is read past what is whole, so that
        // the reading goes on exactly where it stopped once more is written.
        if (FFollowFd >= 0) {
            if (!WholePacketAhead()) {
                if (Written()) {
                    FWaiting = true;
                    return false;
                }
                ::close(FFollowFd); // completed: its end is the end
                FFollowFd = -1;
            }
            FFormat->pb->eof_reached = 0;
        }
        FWaiting = false;
        const int result = av_read_frame(FFormat.get(), FPacket.get());
        if (result < 0) {
            FEndOfInput = true;
            avcodec_send_packet(FCodec.get(), nullptr);
            continue;
        }
        if (FPacket->stream_index == FStream)
            avcodec_send_packet(FCodec.get(), FPacket.get()); // a damaged packet is skipped
        av_packet_unref(FPacket.get());
    }
}

bool TAudioDecoder::Convert(const AVFrame *frame) {
    const bool changed = !FSwr || frame->format != FSwrFormat ||
                         av_channel_layout_compare(&frame->ch_layout, &FSwrLayout) != 0;
    if (changed) {
        swr_free(&FSwr);
        av_channel_layout_uninit(&FSwrLayout);
        AVChannelLayout in{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&in, &frame->ch_layout);
        AVChannelLayout out{};
        av_channel_layout_default(&out, in.nb_channels == 1 ? 1 : 2);
        const int result = swr_alloc_set_opts2(&FSwr, &out, AV_SAMPLE_FMT_S16, FRate, &in,
                                               AVSampleFormat(frame->format),
                                               FCodedRate ? FCodedRate : FRate, 0, nullptr);
        FConvertChannels = out.nb_channels;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (result < 0 || swr_init(FSwr) < 0) {
            swr_free(&FSwr);
            return false;
        }
        FSwrFormat = frame->format;
        av_channel_layout_copy(&FSwrLayout, &frame->ch_layout);
    }
    const int samples = frame->nb_samples;
    const int room = FCodedRate ? swr_get_out_samples(FSwr, samples) + 32 : samples;
    FConvert.resize(size_t(room) * size_t(FConvertChannels));
    auto *out = reinterpret_cast<std::uint8_t *>(FConvert.data());
    const int done = swr_convert(FSwr, &out, room,
                                 const_cast<const std::uint8_t **>(frame->extended_data), samples);
    if (done < 0)
        return false;
    FConvert.resize(size_t(done) * size_t(FConvertChannels));
    if (FChannels == 1 && FConvertChannels == 2) {
        // Mono as the capture side makes it: the mean of both channels.
        for (size_t i = 0; i < size_t(done); ++i)
            FConvert[i] = std::int16_t((int(FConvert[2 * i]) + int(FConvert[2 * i + 1])) / 2);
        FConvert.resize(size_t(done));
    } else if (FChannels == 2 && FConvertChannels == 1) {
        FConvert.resize(size_t(done) * 2);
        for (size_t i = size_t(done); i-- > 0;)
            FConvert[2 * i] = FConvert[2 * i + 1] = FConvert[i];
    }
    return true;
}

bool TAudioDecoder::FinishResampling() {
    // The resampler's last samples, and as many as the coded length makes at the file's own
    // rate: the count the writer took.
    if (!FCodedRate || !FSwr || !FHaveOrigin || FExpected < 0)
        return false;
    const std::int64_t end = std::llround(double(FEndTs - FOriginTs) * FTimeBase * double(FRate));
    if (end <= FExpected)
        return false;
    const int room = swr_get_out_samples(FSwr, 0) + 32;
    FConvert.resize(size_t(room) * size_t(FConvertChannels));
    auto *out = reinterpret_cast<std::uint8_t *>(FConvert.data());
    int done = swr_convert(FSwr, &out, room, nullptr, 0);
    done = std::max(0, done);
    std::vector<std::int16_t> tail(size_t(end - FExpected) * size_t(FChannels), 0);
    const std::int64_t take = std::min<std::int64_t>(done, end - FExpected);
    for (std::int64_t i = 0; i < take; ++i)
        for (int c = 0; c < FChannels; ++c)
            tail[size_t(i * FChannels + c)] =
                FConvert[size_t(i * FConvertChannels + (FConvertChannels == 2 ? c : 0))];
    if (FChannels == 1 && FConvertChannels == 2)
        for (std::int64_t i = 0; i < take; ++i)
            tail[size_t(i)] =
                std::int16_t((int(FConvert[size_t(2 * i)]) + int(FConvert[size_t(2 * i + 1)])) / 2);
    Append(FExpected, tail.data(), end - FExpected);
    return true;
}

void TAudioDecoder::Place(const AVFrame *frame) {
    if (frame->nb_samples <= 0 || !Convert(frame))
        return;
    const std::int64_t count = std::int64_t(FConvert.size()) / FChannels;
    if (FFramesSeen < 8) {
        ++FFramesSeen;
        FGrid = int(std::gcd(std::int64_t(FGrid), count));
    }
    const std::int64_t ts = frame->best_effort_timestamp;
    if (!FHaveOrigin) {
        FHaveOrigin = true;
        FOriginTs = ts != AV_NOPTS_VALUE ? ts : 0;
    }
    std::int64_t at;
    if (ts != AV_NOPTS_VALUE) {
        const double exact = double(ts - FOriginTs) * FTimeBase * FRate;
        at = FGrid > 1 ? std::llround(exact / FGrid) * FGrid : std::llround(exact);
        // Following on from the frame before: the count is exact, the stamp only close.
        if (FExpected >= 0 &&
            std::llabs(at - FExpected) <= std::max<std::int64_t>(FTolerance, FGrid / 2))
            at = FExpected;
    } else if (FExpected >= 0) {
        at = FExpected;
    } else {
        return; // right after a seek, a frame that cannot be placed is of no use
    }
    if (FExpected < 0) {
        FFirstPlaced = at;
    } else if (at > FExpected) {
        if (at - FExpected <= std::int64_t(MaxGapSeconds) * FRate) {
            const std::int64_t gap = at - FExpected;
            FSilence.assign(size_t(gap) * size_t(FChannels), 0);
            Append(FExpected, FSilence.data(), gap);
        } else {
            at = FExpected;
        }
    }
    Append(at, FConvert.data(), count);
}

void TAudioDecoder::Append(std::int64_t at, const std::int16_t *samples, std::int64_t count) {
    const std::int64_t end = at + count;
    // What an earlier frame already gave, and what lies before the position, is not wanted.
    const std::int64_t from = std::max({at, FExpected, FNext});
    FExpected = std::max(FExpected, end);
    if (from >= end)
        return;
    samples += (from - at) * FChannels;
    const std::int64_t wanted = end - from;
    if (FPendingOffset * FChannels >= FPending.size()) {
        FPending.clear();
        FPendingOffset = 0;
        FPendingStart = from;
    }
    FPending.insert(FPending.end(), samples, samples + wanted * FChannels);
}

void TAudioDecoder::ResetPending() {
    FPending.clear();
    FPendingOffset = 0;
    FPendingStart = FNext;
}

size_t TAudioDecoder::Read(std::int16_t *out, size_t frames) {
    size_t done = 0;
    while (done < frames) {
        const size_t available = FPending.size() / size_t(FChannels) - FPendingOffset;
        if (available == 0) {
            if (!DecodeMore())
                break;
            continue;
        }
        const size_t n = std::min(available, frames - done);
        std::copy_n(FPending.data() + FPendingOffset * size_t(FChannels), n * size_t(FChannels),
                    out + done * size_t(FChannels));
        FPendingOffset += n;
        FNext += std::int64_t(n);
        done += n;
    }
    return done;
}

bool TAudioDecoder::AtEnd() {
    while (FPending.size() / size_t(FChannels) == FPendingOffset)
        if (!DecodeMore())
            return true;
    return false;
}

void TAudioDecoder::Restart() {
    avcodec_flush_buffers(FCodec.get());
    // A resampler carries samples across frames: it starts again with the frames.
    if (FCodedRate) {
        swr_free(&FSwr);
        FSwrFormat = -1;
    }
    FEndTs = 0;
    FDrained = false;
    FEndOfInput = false;
    FExpected = -1;
    FFirstPlaced = -1;
    ResetPending();
}

bool TAudioDecoder::SeekToStart() {
    // Opening the file afresh is the one way back to the start that every container takes;
    // a file deleted since it was opened is still there for the open handle to seek in.
    if (OpenInput()) {
        for (unsigned i = 0; i < FFormat->nb_streams; ++i)
            if (int(i) != FStream)
                FFormat->streams[i]->discard = AVDISCARD_ALL;
    } else if (av_seek_frame(FFormat.get(), FStream, FOriginTs, AVSEEK_FLAG_BACKWARD) < 0) {
        return false;
    }
    Restart();
    FExpected = 0;
    return true;
}

bool TAudioDecoder::SeekNear(double seconds) {
    const std::int64_t ts = FOriginTs + std::int64_t(seconds / FTimeBase);
    if (av_seek_frame(FFormat.get(), FStream, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    Restart();
    return true;
}

bool TAudioDecoder::Skip(std::int64_t frame) {
    // Decodes on up to the sample; what comes before it is dropped as it is placed.
    FNext = frame;
    const std::int64_t pendingEnd = FPendingStart + std::int64_t(FPending.size()) / FChannels;
    if (frame >= FPendingStart && frame <= pendingEnd) {
        FPendingOffset = size_t(frame - FPendingStart);
    } else {
        ResetPending();
    }
    while (FExpected <= frame) {
        if (!DecodeMore()) {
            // Beyond the end: the position stays at the end.
            FNext = std::max<std::int64_t>(0, FExpected);
            ResetPending();
            return frame == FNext;
        }
    }
    return true;
}

bool TAudioDecoder::Seek(std::int64_t frame) {
    frame = std::max<std::int64_t>(0, frame);
    if (frame == FNext)
        return true;
    if (frame > FNext && FExpected >= 0 && frame - FNext <= 3 * std::int64_t(FRate))
        return Skip(frame);
    // Land well before the sample, so that at least two whole frames are decoded before it.
    const std::int64_t settle = 2 * std::max<std::int64_t>(FGrid, 2048);
    double preroll = PrerollSeconds + double(settle) / FRate;
    for (int attempt = 0; attempt < 4; ++attempt, preroll *= 4) {
        const double at = double(frame) / FRate - preroll;
        if (attempt == 3 || at <= 0 || !SeekNear(at))
            break;
        FNext = frame;
        ResetPending();
        if (!DecodeMore())
            continue; // landed beyond the end: try from earlier
        if (FFirstPlaced >= 0 && FFirstPlaced <= frame - settle)
            return Skip(frame);
    }
    if (!SeekToStart())
        return false;
    FNext = 0;
    return Skip(frame);
}

std::int64_t TAudioDecoder::LastPacketEnd() {
    // No length in the header (a recording cut short): the last packet's stamp tells.
    if (!SeekToStart())
        return 0;
    std::int64_t last = FOriginTs;
    while (av_read_frame(FFormat.get(), FPacket.get()) >= 0) {
        if (FPacket->stream_index == FStream && FPacket->pts != AV_NOPTS_VALUE)
            last = std::max(last, FPacket->pts + std::max<std::int64_t>(0, FPacket->duration));
        av_packet_unref(FPacket.get());
    }
    // That reading went past the end (into the edge of a recording under way, where the
    // demuxer is left mid-packet): the reading starts again from the start, and the position
    // says so, or the next read would go on from the end while the position said the start.
    if (SeekToStart())
        FNext = 0;
    return std::llround(double(last - FOriginTs) * FTimeBase * FRate);
}

std::int64_t TAudioDecoder::ScanFrames() {
    if (FScanned >= 0)
        return FScanned;
    const std::int64_t keep = FNext;
    const std::int64_t estimate = FHeaderFrames >= 0 ? FHeaderFrames : LastPacketEnd();
    FScanned = 0;
    if (Seek(std::max<std::int64_t>(0, estimate - 5 * std::int64_t(FRate)))) {
        while (DecodeMore()) {
        }
        FScanned = std::max<std::int64_t>(0, FExpected);
    } else {
        FScanned = FNext; // the estimate lay beyond the end: the seek stopped there
    }
    Seek(keep);
    return FScanned;
}
