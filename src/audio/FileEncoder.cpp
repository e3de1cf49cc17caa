#include "FileEncoder.h"

#include "HeaderEdit.h"

#include "RecordingSpan.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetError(std::string *error, const std::string &what, int code = 0) {
    if (!error)
        return;
    *error = what;
    if (code < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        *error += ": ";
        *error += text;
    }
}

// The container's packets are fixed in size and padded: a size that whole codec frames fill
// keeps the file's real bit rate close to the nominal one. Each frame is one payload with its
// own header inside a packet that has one header of its own.
int PacketSize(int blockAlign) {
    constexpr int packetHeader = 12;
    constexpr int payloadHeader = 17;
    constexpr int target = 3200;
    const int perFrame = blockAlign + payloadHeader;
    const int frames = std::max(1, (target - packetHeader) / perFrame);
    return packetHeader + frames * perFrame;
}

} // namespace

TFileEncoder::TFileEncoder(int rate, int channels, TRecordingFormat format)
    : FRate(rate), FChannels(channels), FFormatKind(format),
      FRing(size_t(RingSeconds * rate) * size_t(channels) * sizeof(std::int16_t)),
      FWakeBytes(BytesOf(WakeMs)) {}

size_t TFileEncoder::BytesOf(int ms) const {
    return size_t(FRate) * size_t(ms) / 1000 * size_t(FChannels) * sizeof(std::int16_t);
}

std::unique_ptr<TFileEncoder> TFileEncoder::Open(
    int rate, int channels, int bitrate, const std::string &path, std::string *error, bool newOnly,
    bool span, const std::vector<std::pair<std::string, std::string>> &tags,
    std::int64_t spanFirstMs, TRecordingFormat format, std::shared_ptr<TWriterThread> writer) {
    if (rate <= 0 || rate > 192000 || (channels != 1 && channels != 2) ||
        (bitrate <= 0 && !IsLossless(format))) {
        SetError(error, "formato no admitido");
        return nullptr;
    }
    if (!writer)
        writer = TWriterThread::Start();
    if (!writer) {
        SetError(error, "sin recursos para el escritor", AVERROR(errno));
        return nullptr;
    }
    std::unique_ptr<TFileEncoder> encoder(new TFileEncoder(rate, channels, format));
    encoder->FSpan = span;
    encoder->FSpanFirstMs = std::max<std::int64_t>(0, spanFirstMs);
    if (!encoder->Init(bitrate, path, error, newOnly, span, tags)) {
        if (!encoder->FCreated.empty())
            ::unlink(encoder->FCreated.c_str());
        return nullptr;
    }
    // The capture's first blocks find their pages present (the writer keeps it so after).
    encoder->FRing.Recycle(encoder->BytesOf(500));
    encoder->FZeros.assign(encoder->BytesOf(250), 0);
    encoder->FWriter = std::move(writer);
    encoder->FWriter->Attach(encoder.get());
    encoder->FOpened = true;
    return encoder;
}

bool TFileEncoder::OpenCodec(int bitrate, std::string *error) {
    const AVCodec *codec = nullptr;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_S16;
    FCodecRate = FRate;
    switch (FFormatKind) {
    case TRecordingFormat::Wma:
        codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        sampleFormat = AV_SAMPLE_FMT_FLTP;
        break;
    case TRecordingFormat::Mp3:
        codec = avcodec_find_encoder_by_name("libmp3lame");
        sampleFormat = AV_SAMPLE_FMT_S16P;
        break;
    case TRecordingFormat::Opus:
        codec = avcodec_find_encoder_by_name("libopus");
        FCodecRate = 48000;
        break;
    case TRecordingFormat::Flac:
        codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
        break;
    }
    if (!codec) {
        SetError(error, std::string("sin codificador ") + RecordingFormatKey(FFormatKind));
        return false;
    }
    FCodec.reset(avcodec_alloc_context3(codec));
    FCodec->sample_fmt = sampleFormat;
    FCodec->sample_rate = FCodecRate;
    av_channel_layout_default(&FCodec->ch_layout, FChannels);
    if (!IsLossless(FFormatKind))
        FCodec->bit_rate = bitrate;
    FCodec->time_base = AVRational{1, FCodecRate};
    if (FFormat->oformat->flags & AVFMT_GLOBALHEADER)
        FCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(FCodec.get(), codec, nullptr);
    if (rc < 0) {
        SetError(error, "el codificador no acepta el formato", rc);
        return false;
    }
    if (FCodecRate != FRate) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, FChannels);
        rc = swr_alloc_set_opts2(&FSwr, &layout, AV_SAMPLE_FMT_S16, FCodecRate, &layout,
                                 AV_SAMPLE_FMT_S16, FRate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (rc < 0 || swr_init(FSwr) < 0) {
            SetError(error, "sin conversor de muestreo");
            return false;
        }
        // The identification header's input rate: the capture's, so that a reader of the file
        // gives back the samples as they were taken.
        if (FFormatKind == TRecordingFormat::Opus && FCodec->extradata_size >= 16 &&
            std::memcmp(FCodec->extradata, "OpusHead", 8) == 0)
            for (int i = 0; i < 4; ++i)
                FCodec->extradata[12 + i] = std::uint8_t(unsigned(FRate) >> (8 * i));
    }
    return true;
}

bool TFileEncoder::Init(int bitrate, const std::string &path, std::string *error, bool newOnly,
                        bool span, const std::vector<std::pair<std::string, std::string>> &tags) {
    AVFormatContext *format = nullptr;
    int rc = avformat_alloc_output_context2(&format, nullptr, RecordingFormatContainer(FFormatKind),
                                            path.c_str());
    if (rc < 0 || !format) {
        SetError(error, "sin formato de archivo", rc);
        return false;
    }
    FFormat.reset(format);
    if (!OpenCodec(bitrate, error))
        return false;

    FStream = avformat_new_stream(FFormat.get(), nullptr);
    if (!FStream || avcodec_parameters_from_context(FStream->codecpar, FCodec.get()) < 0) {
        SetError(error, "sin flujo de salida");
        return false;
    }
    FStream->time_base = FCodec->time_base;

    AVDictionary *ioOptions = nullptr;
    if (newOnly) {
        // The name is claimed atomically; the file is then opened without truncation, so an
        // existing recording is never emptied, even by a race with another writer.
        int fd = -1;
        for (int attempt = 0; fd < 0; ++attempt) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                const int saved = errno;
                SetError(error, "no se puede crear el archivo", AVERROR(saved));
                errno = saved;
                return false;
            }
            // Locked from its first moment to its completion: a repair (of this run or of
            // another copy of the program) leaves a file alone while a writer holds it. One that
            // looked at it in the moment before the lock saw an empty file and may have removed
            // it: the name is made again.
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_nlink == 0 && attempt < 3) {
                ::close(fd);
                fd = -1;
            }
        }
        FSyncFd = fd;
        FCreated = path;
        av_dict_set(&ioOptions, "truncate", "0", 0);
    }
    rc = avio_open2(&FFormat->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (rc < 0) {
        SetError(error, "no se puede crear el archivo", rc);
        return false;
    }
    // Every packet goes to the file as soon as it is made, and to the disk every two seconds.
    FFormat->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    if (FSyncFd < 0) {
        FSyncFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (FSyncFd >= 0)
            ::flock(FSyncFd, LOCK_EX | LOCK_NB);
    }
    FLastSync = std::chrono::steady_clock::now();
    // The span is known only at the end: the header holds a text of the same length meanwhile
    // (when its first sample is due, no samples yet), rewritten in place when the file is
    // completed. A file cut short keeps the first: the repair counts its samples.
    if (span) {
        FOpenSpan = FormatRecordingSpan(FSpanFirstMs, 0);
        av_dict_set(&FFormat->metadata, SpanTag, FOpenSpan.c_str(), 0);
    }
    for (const auto &[key, value] : tags) {
        av_dict_set(&FFormat->metadata, key.c_str(), value.c_str(), 0);
        FOpenTags.emplace_back(key, value);
    }
    // Ogg keeps its comments with the stream.
    if (FFormatKind == TRecordingFormat::Opus)
        av_dict_copy(&FStream->metadata, FFormat->metadata, 0);
    AVDictionary *options = nullptr;
    if (FFormatKind == TRecordingFormat::Wma)
        av_dict_set_int(&options, "packet_size", PacketSize(FCodec->block_align), 0);
    // An Ogg page goes out every tenth of a second: a kill loses no more than a page.
    if (FFormatKind == TRecordingFormat::Opus)
        av_dict_set_int(&options, "page_duration", 100000, 0);
    rc = avformat_write_header(FFormat.get(), &options);
    av_dict_free(&options);
    if (rc < 0) {
        SetError(error, "no se puede escribir el encabezado", rc);
        return false;
    }
    avio_flush(FFormat->pb);
    FHeaderBytes = FFormat->pb->bytes_written;
    if (FFormatKind == TRecordingFormat::Mp3)
        StateMp3Delay(FSyncFd, FCodec->initial_padding);

    FFrame.reset(av_frame_alloc());
    FPacket.reset(av_packet_alloc());
    FFrame->nb_samples = FCodec->frame_size > 0 ? FCodec->frame_size : 4096;
    FFrame->format = FCodec->sample_fmt;
    FFrame->sample_rate = FCodecRate;
    av_channel_layout_copy(&FFrame->ch_layout, &FCodec->ch_layout);
    if (av_frame_get_buffer(FFrame.get(), 0) < 0) {
        SetError(error, "sin memoria");
        return false;
    }
    FPending.reserve(size_t(FFrame->nb_samples) * size_t(FChannels) * 4);
    return true;
}

TFileEncoder::~TFileEncoder() {
    if (FOpened && !FClosed)
        Close();
    if (FSyncFd >= 0)
        ::close(FSyncFd);
    swr_free(&FSwr);
}

void TFileEncoder::Write(const void *buffer, DWORD bytes) {
    // Capture thread: the writer is called once enough has gathered; no lock, no allocation.
    if (Append(buffer, bytes) && FWriter)
        FWriter->Signal();
}

bool TFileEncoder::Append(const void *buffer, DWORD bytes) {
    // Only whole sample frames enter the ring.
    bytes -= bytes % DWORD(FChannels * sizeof(std::int16_t));
    // The silence that stands for audio already lost goes first; no lock, no allocation.
    while (FGapBytes > 0) {
        const size_t n = size_t(std::min<std::uint64_t>(FGapBytes, FZeros.size()));
        if (!FRing.Write(FZeros.data(), n))
            break;
        FGapBytes -= n;
    }
    if (bytes && (FGapBytes > 0 || !FRing.Write(buffer, bytes))) {
        FGapBytes += bytes;
        FOverflow.fetch_add(bytes, std::memory_order_relaxed);
    }
    // A caller that never calls the writer still has it called before the ring fills.
    const size_t held = FRing.ReadAvailable();
    if (held >= 4 * FWakeBytes && FWriter)
        FWriter->Signal();
    return held >= FWakeBytes;
}

void TFileEncoder::WriteOnCallersThread() {
    if (FWriter) {
        FWriter->Detach(this);
        FWriter.reset();
    }
    // What was written before is encoded first.
    std::vector<char> chunk;
    while (Step(chunk)) {
    }
}

bool TFileEncoder::EncodeNow(const std::int16_t *samples, size_t frames) {
    if (FWriter || FClosed)
        return false;
    if (!FFailed.load(std::memory_order_relaxed)) {
        Feed(samples, frames * size_t(FChannels));
        if (!EncodeAvailable(false))
            FFailed.store(true, std::memory_order_relaxed);
        FUnsynced = true;
        SyncIfDue();
    }
    return !FFailed.load(std::memory_order_relaxed);
}

bool TFileEncoder::Step(std::vector<char> &chunk) {
    // Writer thread (or the closing one, once the writer let go): a quarter of a second at most,
    // in whole sample frames, so that a read never splits a sample.
    const size_t want = size_t(FRate / 4) * size_t(FChannels) * sizeof(std::int16_t);
    if (chunk.size() < want)
        chunk.resize(want);
    const size_t got = FRing.Read(chunk.data(), want);
    if (!got)
        return false;
    if (!FFailed.load(std::memory_order_relaxed)) {
        Feed(reinterpret_cast<const std::int16_t *>(chunk.data()), got / sizeof(std::int16_t));
        if (!EncodeAvailable(false))
            FFailed.store(true, std::memory_order_relaxed);
        FUnsynced = true;
    }
    FRing.Recycle(BytesOf(AheadMs));
    return true;
}

void TFileEncoder::Finish() {
    // Closing thread, after the writer let go: what the ring still holds, then the end.
    std::vector<char> chunk;
    while (Step(chunk)) {
    }
    // Audio lost at the very end (the disk still behind when the file closed): its silence.
    if (!FFailed.load(std::memory_order_relaxed))
        FillGap(FGapBytes);
    if (FSwr && !FFailed.load(std::memory_order_relaxed))
        Feed(nullptr, 0, true);
    if (FSpan && NeedsLeadIn(FFormatKind) && !FFailed.load(std::memory_order_relaxed)) {
        // Silence to the end of the frame and one more frame: the decoder completes a frame
        // only with the next one, so the last own sample decodes in full.
        const size_t frame = size_t(FCodec->frame_size) * size_t(FChannels);
        FPending.resize(FPending.size() + (frame - FPending.size() % frame) % frame + frame, 0);
    }
    if (!FFailed.load(std::memory_order_relaxed) && !EncodeAvailable(true))
        FFailed.store(true, std::memory_order_relaxed);
}

void TFileEncoder::FillGap(std::uint64_t bytes) {
    // Writer thread, closing: a second at a time, so that a long stall needs no large buffer.
    const std::uint64_t second = BytesOf(1000);
    while (bytes > 0 && !FFailed.load(std::memory_order_relaxed)) {
        const std::uint64_t n = std::min(bytes, second);
        for (std::uint64_t done = 0; done < n;) {
            const size_t piece = size_t(std::min<std::uint64_t>(n - done, FZeros.size()));
            Feed(reinterpret_cast<const std::int16_t *>(FZeros.data()),
                 piece / sizeof(std::int16_t));
            done += piece;
        }
        if (!EncodeAvailable(false))
            FFailed.store(true, std::memory_order_relaxed);
        bytes -= n;
    }
}

bool TFileEncoder::SyncIfDue() {
    // A power cut loses at most the last two seconds of what was encoded.
    if (FSyncFd < 0 || !FUnsynced)
        return false;
    const auto at = std::chrono::steady_clock::now();
    if (at - FLastSync < std::chrono::seconds(2))
        return true;
    ::fdatasync(FSyncFd);
    FLastSync = at;
    FUnsynced = false;
    return false;
}

void TFileEncoder::SetTag(const std::string &key, const std::string &value) {
    FFinalTags.emplace_back(key, value);
}

int TFileEncoder::FrameSamples() const {
    return FCodec->frame_size > 0 ? FCodec->frame_size : 4096;
}

bool TFileEncoder::SetSpan(std::int64_t firstMs, std::int64_t samples) {
    if (!FSpan || firstMs < 0 || samples < 0 || samples > 999999999999LL)
        return false;
    FSpanFirstMs = firstMs;
    FSpanSamples = samples;
    return true;
}

void TFileEncoder::Feed(const std::int16_t *samples, size_t count, bool flush) {
    // Writer thread.
    if (!FSwr) {
        FPending.insert(FPending.end(), samples, samples + count);
        FFedFrames += std::int64_t(count) / FChannels;
        return;
    }
    const int in = int(count / size_t(FChannels));
    FFedFrames += in;
    const int room = swr_get_out_samples(FSwr, in) + 32;
    FResampled.resize(size_t(room) * size_t(FChannels));
    auto *out = reinterpret_cast<std::uint8_t *>(FResampled.data());
    const auto *from = reinterpret_cast<const std::uint8_t *>(samples);
    const int made = swr_convert(FSwr, &out, room, flush ? nullptr : &from, flush ? 0 : in);
    if (made > 0) {
        FPending.insert(FPending.end(), FResampled.begin(),
                        FResampled.begin() + std::ptrdiff_t(made) * FChannels);
        FMadeFrames += made;
    }
    if (flush) {
        // Exactly as many samples as the capture's count makes at this rate, so that a reader
        // that resamples back finds the capture's count again.
        const std::int64_t due =
            std::llround(double(FFedFrames) * double(FCodecRate) / double(FRate));
        if (FMadeFrames < due) {
            FPending.resize(FPending.size() + size_t(due - FMadeFrames) * size_t(FChannels), 0);
        } else {
            const size_t extra = size_t(FMadeFrames - due) * size_t(FChannels);
            FPending.resize(FPending.size() - std::min(extra, FPending.size()));
        }
        FMadeFrames = due;
    }
}

bool TFileEncoder::EncodeAvailable(bool final) {
    const int frameLength = FCodec->frame_size > 0 ? FCodec->frame_size : 4096;
    const size_t frameSamples = size_t(frameLength) * size_t(FChannels);
    // The last frame goes short to an encoder that states its end in the file; the others get
    // it completed with silence.
    const bool shortLast =
        !NeedsLeadIn(FFormatKind) && (FCodec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    size_t at = 0;
    while (FPending.size() - at >= frameSamples || (final && FPending.size() > at)) {
        const size_t take = std::min(frameSamples, FPending.size() - at);
        if (av_frame_make_writable(FFrame.get()) < 0)
            return false;
        const size_t frames = take / size_t(FChannels);
        const size_t length = shortLast ? frames : size_t(frameLength);
        FFrame->nb_samples = int(length);
        const std::int16_t *from = FPending.data() + at;
        switch (FCodec->sample_fmt) {
        case AV_SAMPLE_FMT_FLTP:
            for (int c = 0; c < FChannels; ++c) {
                auto *plane = reinterpret_cast<float *>(FFrame->data[c]);
                for (size_t i = 0; i < frames; ++i)
                    plane[i] = float(from[i * size_t(FChannels) + size_t(c)]) / 32768.0f;
                std::fill(plane + frames, plane + length, 0.0f);
            }
            break;
        case AV_SAMPLE_FMT_S16P:
            for (int c = 0; c < FChannels; ++c) {
                auto *plane = reinterpret_cast<std::int16_t *>(FFrame->data[c]);
                for (size_t i = 0; i < frames; ++i)
                    plane[i] = from[i * size_t(FChannels) + size_t(c)];
                std::fill(plane + frames, plane + length, std::int16_t(0));
            }
            break;
        default: { // interleaved 16-bit
            auto *out = reinterpret_cast<std::int16_t *>(FFrame->data[0]);
            std::copy_n(from, take, out);
            std::fill(out + take, out + length * size_t(FChannels), std::int16_t(0));
        }
        }
        FFrame->pts = FNextPts;
        FNextPts += std::int64_t(length);
        at += take;
        if (!EncodeFrame(FFrame.get()))
            return false;
    }
    FFrame->nb_samples = frameLength;
    FPending.erase(FPending.begin(), FPending.begin() + std::ptrdiff_t(at));
    if (final)
        return EncodeFrame(nullptr);
    return true;
}

bool TFileEncoder::EncodeFrame(AVFrame *frame) {
    if (avcodec_send_frame(FCodec.get(), frame) < 0)
        return false;
    for (;;) {
        const int rc = avcodec_receive_packet(FCodec.get(), FPacket.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        av_packet_rescale_ts(FPacket.get(), FCodec->time_base, FStream->time_base);
        FPacket->stream_index = FStream->index;
        const int written = av_write_frame(FFormat.get(), FPacket.get());
        av_packet_unref(FPacket.get());
        if (written < 0 || FFormat->pb->error < 0)
            return false;
        FAudioBytes.store(FFormat->pb->bytes_written - FHeaderBytes, std::memory_order_relaxed);
    }
}

bool TFileEncoder::Close() {
    if (FClosed)
        return !FFailed.load();
    FClosed = true;
    if (FWriter) {
        FWriter->Detach(this);
        FWriter.reset();
    }
    Finish();
    bool ok = !FFailed.load();
    if (FSpan)
        av_dict_set(&FFormat->metadata, SpanTag,
                    FormatRecordingSpan(FSpanFirstMs, FSpanSamples).c_str(), 0);
    // Texts known only at the end (an export's gaps) go into the header that the trailer
    // rewrites; the caller keeps their lengths, so the rewritten header fits its place.
    for (const auto &[key, value] : FFinalTags)
        av_dict_set(&FFormat->metadata, key.c_str(), value.c_str(), 0);
    // FLAC: the encoder's closing stream information (its sample count and the audio's MD5)
    // is what the trailer writes back over the opening one.
    if (ok && FFormatKind == TRecordingFormat::Flac && FCodec->extradata &&
        FStream->codecpar->extradata && FCodec->extradata_size == FStream->codecpar->extradata_size)
        std::memcpy(FStream->codecpar->extradata, FCodec->extradata,
                    size_t(FCodec->extradata_size));
    // The trailer rewrites the header with the duration (and the span) and adds the index.
    if (ok && av_write_trailer(FFormat.get()) < 0)
        ok = false;
    if (FFormat->pb) {
        avio_flush(FFormat->pb);
        ok = ok && FFormat->pb->error >= 0;
    }
    // Only the ASF header is written again whole at the end; in the others the span's text and
    // the final tags are replaced where they stand (each as long as it was opened with).
    if (ok && FFormatKind != TRecordingFormat::Wma) {
        std::vector<std::pair<std::string, std::string>> changes;
        if (FSpan)
            changes.emplace_back(FOpenSpan, FormatRecordingSpan(FSpanFirstMs, FSpanSamples));
        for (const auto &[key, value] : FFinalTags)
            for (const auto &[openKey, openValue] : FOpenTags)
                if (openKey == key && openValue != value)
                    changes.emplace_back(openValue, value);
        ok = changes.empty() ||
             ReplaceHeaderTexts(FSyncFd, changes, FFormatKind == TRecordingFormat::Opus);
    }
    // The kernel writes the completed header back by itself: a sync here would hold up the
    // thread that closes, which changes files for the other stations too.
    if (FSyncFd >= 0) {
        ::close(FSyncFd);
        FSyncFd = -1;
    }
    FFailed.store(!ok);
    return ok;
}
