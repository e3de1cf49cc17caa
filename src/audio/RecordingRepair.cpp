#include "RecordingRepair.h"

#include "AudioDecoder.h"
#include "AudioTypes.h"
#include "FFmpegPtr.h"
#include "MediaOpen.h"
#include "RecordingFormat.h"
#include "RecordingSpan.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every sample the file gives, decoded to its end: a header cut short states no length to trust.
// -1 when it cannot be opened now (a slow share, an I/O error): that is no proof of no audio.
std::int64_t DecodedFrames(const std::string &path) {
    auto decoder = TAudioDecoder::Open(path, false);
    if (!decoder)
        return -1;
    std::vector<std::int16_t> block(size_t(8192) * size_t(decoder->Channels()));
    std::int64_t frames = 0;
    while (const size_t got = decoder->Read(block.data(), 8192))
        frames += std::int64_t(got);
    return frames;
}

void Say(std::string *detail, const std::string &text) {
    if (detail)
        *detail = text;
}

// The audio packets the file holds whole; *end: how reading ended (AVERROR_EOF at a clean end).
std::int64_t WholePackets(AVFormatContext *in, int streamIndex, int *end) {
    TPacketPtr packet(av_packet_alloc());
    if (!packet)
        return 0;
    const int whole = in->streams[streamIndex]->codecpar->block_align;
    std::int64_t count = 0;
    int rc = 0;
    while ((rc = av_read_frame(in, packet.get())) >= 0) {
        if (packet->stream_index == streamIndex && packet->size >= whole)
            ++count;
        av_packet_unref(packet.get());
    }
    *end = rc;
    return count;
}

// Makes what was written to the file at path, or to the folder that holds it, durable.
bool Sync(const std::string &path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Copies the whole audio packets of in into a new complete file of that kind at path; span,
// when not empty, is the tag's final text.
bool Rewrite(AVFormatContext *in, int streamIndex, const std::string &path, const std::string &span,
             TRecordingFormat kind, std::string *detail) {
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, RecordingFormatContainer(kind),
                                       path.c_str()) < 0 ||
        !raw) {
        Say(detail, "sin formato de archivo");
        return false;
    }
    TOutputContextPtr out(raw);
    const AVStream *source = in->streams[streamIndex];
    AVStream *stream = avformat_new_stream(out.get(), nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, source->codecpar) < 0) {
        Say(detail, "sin flujo de salida");
        return false;
    }
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    av_dict_copy(&out->metadata, in->metadata, 0);
    if (!span.empty())
        av_dict_set(&out->metadata, SpanTag, span.c_str(), 0);
    // Ogg keeps its comments with the stream.
    if (kind == TRecordingFormat::Opus) {
        av_dict_copy(&stream->metadata, source->metadata, 0);
        if (!span.empty())
            av_dict_set(&stream->metadata, SpanTag, span.c_str(), 0);
    }
    if (avio_open2(&out->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0) {
        Say(detail, "no se puede crear el archivo temporal");
        return false;
    }
    AVDictionary *options = nullptr;
    if (kind == TRecordingFormat::Wma && in->packet_size > 0)
        av_dict_set_int(&options, "packet_size", in->packet_size, 0);
    const int header = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    if (header < 0) {
        Say(detail, "no se puede escribir el encabezado");
        return false;
    }
    TPacketPtr packet(av_packet_alloc());
    if (!packet)
        return false;
    // Up to the first packet that cannot be read: the end of what reached the disk. A packet
    // cut short by a full disk or a power cut is left out: players call it invalid data.
    const int whole = source->codecpar->block_align;
    while (av_read_frame(in, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex && packet->size >= whole) {
            packet->stream_index = 0;
            av_packet_rescale_ts(packet.get(), source->time_base, stream->time_base);
            packet->pos = -1;
            if (av_interleaved_write_frame(out.get(), packet.get()) < 0) {
                Say(detail, "no se puede escribir el archivo temporal");
                return false;
            }
        }
        av_packet_unref(packet.get());
    }
    if (av_write_trailer(out.get()) < 0) {
        Say(detail, "no se puede completar el archivo temporal");
        return false;
    }
    return true;
}

std::vector<unsigned char> ReadBytes(int fd, off_t from, size_t count) {
    std::vector<unsigned char> bytes(count);
    const ssize_t got = ::pread(fd, bytes.data(), count, from);
    bytes.resize(size_t(std::max<ssize_t>(0, got)));
    return bytes;
}

// What each kind's container holds once its writer completed it: ASF its length, MP3 the
// frame count of its Info tag, Ogg the end-of-stream mark on its last page, FLAC the sample
// count and MD5 of its stream information.
bool StatesCompletion(int fd, const AVStream *stream, TRecordingFormat kind) {
    switch (kind) {
    case TRecordingFormat::Wma:
        return stream->duration > 0 && stream->duration != AV_NOPTS_VALUE;
    case TRecordingFormat::Mp3: {
        const auto head = ReadBytes(fd, 0, 16 * 1024);
        for (const char *tag : {"Xing", "Info"}) {
            const auto at = std::search(head.begin(), head.end(), tag, tag + 4);
            if (at + 12 <= head.end() && (at[7] & 1))
                return (at[8] | at[9] | at[10] | at[11]) != 0;
        }
        return false;
    }
    case TRecordingFormat::Opus: {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return false;
        const off_t from = std::max<off_t>(0, st.st_size - 65536);
        const auto tail = ReadBytes(fd, from, size_t(st.st_size - from));
        const char capture[] = "OggS";
        const auto last = std::find_end(tail.begin(), tail.end(), capture, capture + 4);
        return last + 6 <= tail.end() && (last[5] & 0x04);
    }
    case TRecordingFormat::Flac: {
        const auto info = ReadBytes(fd, 0, 42);
        if (info.size() < 42 || std::memcmp(info.data(), "fLaC", 4) != 0)
            return false;
        const bool counted =
            (info[8 + 13] & 0x0F) | info[8 + 14] | info[8 + 15] | info[8 + 16] | info[8 + 17];
        const bool summed = std::any_of(info.begin() + 8 + 18, info.begin() + 8 + 34,
                                        [](unsigned char b) { return b != 0; });
        return counted && summed;
    }
    }
    return false;
}

// The end of an MP3 file's ID3v2 tag (0 without one).
size_t Id3End(const std::vector<unsigned char> &head) {
    if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0)
        return 0;
    const size_t size = size_t(head[6] & 0x7f) << 21 | size_t(head[7] & 0x7f) << 14 |
                        size_t(head[8] & 0x7f) << 7 | size_t(head[9] & 0x7f);
    return 10 + size + ((head[5] & 0x10) ? 10 : 0);
}

// The length of the MPEG audio frame whose header is at p (4 bytes), 0 when it is none.
size_t Mp3FrameLength(const unsigned char *p) {
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0)
        return 0;
    const int version = (p[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (p[1] >> 1) & 3;   // 1: layer III
    const int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static constexpr int kBitrates[2][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int kbps = kBitrates[mpeg1 ? 1 : 0][bitrateIndex];
    return size_t((mpeg1 ? 144000 : 72000) * kbps / rate + ((p[2] >> 1) & 1));
}

// Whether the file holds its header and nothing after it that could be audio: what a writer
// leaves when it is stopped before its first audio packet (a next period's file of a killed
// program). An MP3 file: its tag and its Info frame; Ogg: pages that are all headers; FLAC: its
// metadata blocks. ASF is judged by its packets, as it states where they begin.
bool HoldsOnlyHeader(int fd, TRecordingFormat kind) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const size_t size = size_t(st.st_size);
    const auto head = ReadBytes(fd, 0, std::min<size_t>(size, 256 * 1024));
    if (head.size() != std::min<size_t>(size, 256 * 1024))
        return false;
    switch (kind) {
    case TRecordingFormat::Wma:
        return false;
    case TRecordingFormat::Mp3: {
        const size_t at = Id3End(head);
        if (at == size)
            return true;
        if (at + 4 > head.size())
            return false;
        const size_t frame = Mp3FrameLength(head.data() + at);
        if (frame == 0 || at + frame != size)
            return false;
        const auto begin = head.begin() + std::ptrdiff_t(at), end = begin + std::ptrdiff_t(frame);
        for (const char *tag : {"Xing", "Info"})
            if (std::search(begin, end, tag, tag + 4) != end)
                return true;
        return false;
    }
    case TRecordingFormat::Opus: {
        size_t at = 0;
        while (at < size) {
            if (at + 27 > head.size() || std::memcmp(head.data() + at, "OggS", 4) != 0)
                return false;
            std::uint64_t granule = 0;
            for (int i = 7; i >= 0; --i)
                granule = granule << 8 | head[at + 6 + size_t(i)];
            const size_t segments = head[at + 26];
            if (at + 27 + segments > head.size())
                return false;
            size_t body = 0;
            for (size_t i = 0; i < segments; ++i)
                body += head[at + 27 + i];
            // Header pages carry granule 0; any page of audio carries its end's position.
            if (granule != 0)
                return false;
            at += 27 + segments + body;
        }
        return at == size;
    }
    case TRecordingFormat::Flac: {
        if (head.size() < 4 || std::memcmp(head.data(), "fLaC", 4) != 0)
            return false;
        size_t at = 4;
        for (;;) {
            if (at + 4 > head.size())
                return false;
            const bool last = head[at] & 0x80;
            at += 4 + (size_t(head[at + 1]) << 16 | size_t(head[at + 2]) << 8 | head[at + 3]);
            if (last)
                return at == size;
        }
    }
    }
    return false;
}

// A FLAC file copied packet for packet keeps the stream information it was opened with: its
// sample count and MD5 are written from the audio it decodes to.
bool CompleteFlacInfo(const std::string &path) {
    auto decoder = TAudioDecoder::Open(path, false);
    if (!decoder)
        return false;
    struct TMd5Free {
        void operator()(AVMD5 *p) const { av_free(p); }
    };
    std::unique_ptr<AVMD5, TMd5Free> md5(av_md5_alloc());
    if (!md5)
        return false;
    av_md5_init(md5.get());
    std::vector<std::int16_t> block(size_t(8192) * size_t(decoder->Channels()));
    std::uint64_t frames = 0;
    while (const size_t got = decoder->Read(block.data(), 8192)) {
        // The sum is over the samples as little-endian 16-bit words, as the machine holds them.
        av_md5_update(md5.get(), reinterpret_cast<const std::uint8_t *>(block.data()),
                      got * size_t(decoder->Channels()) * sizeof(std::int16_t));
        frames += got;
    }
    unsigned char digest[16];
    av_md5_final(md5.get(), digest);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto info = ReadBytes(fd, 0, 42);
    bool ok = info.size() == 42 && std::memcmp(info.data(), "fLaC", 4) == 0;
    if (ok) {
        info[8 + 13] = static_cast<unsigned char>((info[8 + 13] & 0xF0) | ((frames >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i)
            info[8 + 14 + size_t(i)] = static_cast<unsigned char>(frames >> (24 - 8 * i));
        std::memcpy(info.data() + 8 + 18, digest, 16);
        ok = ::pwrite(fd, info.data(), info.size(), 0) == ssize_t(info.size());
    }
    ::close(fd);
    return ok;
}

} // namespace

TRepairResult RepairRecording(const std::string &path, std::string *detail, bool removeEmpty) {
    // Held for the whole repair: a writer locks its file from creation to completion, so a file
    // that cannot be locked is being written, and a writer cannot take one being repaired.
    const int lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0) {
        Say(detail, "no se puede leer");
        return TRepairResult::Failed;
    }
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } closer{lock};
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return TRepairResult::Busy;
    const TRecordingFormat kind = RecordingFormatOfPath(path).value_or(TRecordingFormat::Wma);
    // Empty: removed while the lock is held, if asked to.
    const auto empty = [&] {
        if (removeEmpty && ::unlink(path.c_str()) != 0) {
            Say(detail, "no se puede quitar");
            return TRepairResult::Failed;
        }
        return TRepairResult::Empty;
    };
    // Not even a header reached the disk (a disk that was full): nothing to keep.
    struct stat st {};
    if (::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        return empty();
    if (HoldsOnlyHeader(lock, kind))
        return empty();
    int streamIndex = -1;
    std::string span;
    {
        TInputContextPtr in(OpenMediaFile(path));
        if (!in || avformat_find_stream_info(in.get(), nullptr) < 0) {
            Say(detail, "no se puede leer");
            return TRepairResult::Failed;
        }
        streamIndex = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0) {
            Say(detail, "no tiene audio");
            return TRepairResult::Failed;
        }
        // A completed file states its length in its header; one cut short states none.
        if (StatesCompletion(lock, in->streams[streamIndex], kind))
            return TRepairResult::Complete;
        // Only a file that holds no audio at all, read to its clean end, is empty: anything
        // that could not be read is left as it is.
        int end = 0;
        if (WholePackets(in.get(), streamIndex, &end) == 0) {
            if (end == AVERROR_EOF)
                return empty();
            Say(detail, "no se puede leer");
            return TRepairResult::Failed;
        }
        if (const char *tag = SpanTagText(in.get())) {
            std::int64_t firstMs = 0;
            if (ParseOpenRecordingSpan(tag, firstMs))
                span = tag; // completed below, once its samples are counted
        }
    }
    const std::int64_t before = DecodedFrames(path);
    if (before < 0) {
        Say(detail, "no se puede leer");
        return TRepairResult::Failed;
    }
    if (before == 0)
        return empty();
    // Its first sample's time was stated when it was opened; its samples are what decodes.
    if (!span.empty()) {
        std::int64_t firstMs = 0;
        ParseOpenRecordingSpan(span, firstMs);
        span = FormatRecordingSpan(firstMs, before);
    }

    const std::string temporary = path + RepairSuffix;
    ::unlink(temporary.c_str());
    bool written = false;
    {
        TInputContextPtr in(OpenMediaFile(path));
        written = in && avformat_find_stream_info(in.get(), nullptr) >= 0 &&
                  Rewrite(in.get(), streamIndex, temporary, span, kind, detail);
    }
    if (written && kind == TRecordingFormat::Flac && !CompleteFlacInfo(temporary)) {
        Say(detail, "no se puede completar la información del flujo");
        written = false;
    }
    if (written) {
        auto rewritten = TAudioDecoder::Open(temporary, false);
        const std::int64_t after =
            rewritten ? rewritten->HeaderFrames() >= 0 ? rewritten->ScanFrames() : -1 : -1;
        if (after < before) {
            Say(detail, "la copia completa tiene menos audio");
            written = false;
        }
    }
    // On the disk before it takes the recording's name, and the name durable after: a second
    // power cut leaves the old file or the new one, never an empty one.
    if (written && !Sync(temporary, false)) {
        Say(detail, "no se puede asegurar la copia en el disco");
        written = false;
    }
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        if (written)
            Say(detail, "no se puede reemplazar");
        return TRepairResult::Failed;
    }
    Sync(FolderOf(path), true);
    return TRepairResult::Repaired;
}
