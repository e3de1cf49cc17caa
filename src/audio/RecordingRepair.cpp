#include "RecordingRepair.h"

#include "AudioDecoder.h"
#include "AudioTypes.h"
#include "FFmpegPtr.h"
#include "HeaderEdit.h"
#include "MediaOpen.h"
#include "RecordingFormat.h"
#include "RecordingSpan.h"
#include "RecordingStructure.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include <algorithm>
#include <cstring>
#include <functional>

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

// What a walk through the file's audio packets found.
struct TPacketWalk {
    std::int64_t Whole = 0;       // whole frames of its kind
    std::int64_t Left = 0;        // packets left out (cut short, a power cut's zeros)
    std::int64_t LeftSamples = 0; // the most those could have decoded to
    bool Trimmed = false;         // a frame with zeros after it, shortened to the frame
    int End = 0;                  // how reading ended (AVERROR_EOF at a clean end)
    std::int64_t LastEnd = -1;    // the byte after the last whole frame, where known
};

// The samples a packet left out could have held: its stated duration, or a frame of the codec.
std::int64_t PacketSamples(const AVPacket *packet, const AVStream *stream) {
    const int rate = stream->codecpar->sample_rate > 0 ? stream->codecpar->sample_rate : 48000;
    const std::int64_t stated =
        packet->duration > 0 ? av_rescale_q(packet->duration, stream->time_base, {1, rate}) : 0;
    const int frame = stream->codecpar->frame_size > 0 ? stream->codecpar->frame_size : 4608;
    return std::max<std::int64_t>(stated, frame);
}

// Reads every packet of the stream; each whole one is handed to take (when given), which may
// fail the walk by returning false.
TPacketWalk WalkPackets(AVFormatContext *in, int streamIndex, TRecordingFormat kind,
                        const std::function<bool(AVPacket *)> &take = {}) {
    TPacketWalk walk;
    TPacketPtr packet(av_packet_alloc());
    if (!packet) {
        walk.End = AVERROR(ENOMEM);
        return walk;
    }
    const AVStream *stream = in->streams[streamIndex];
    int rc = 0;
    while ((rc = av_read_frame(in, packet.get())) >= 0) {
        if (packet->stream_index == streamIndex) {
            bool trimmed = false;
            if (RecordingStructure::WholeFrame(packet.get(), stream, kind, &trimmed)) {
                ++walk.Whole;
                walk.Trimmed = walk.Trimmed || trimmed;
                walk.LastEnd = packet->pos >= 0 && !trimmed ? packet->pos + packet->size : -1;
                if (take && !take(packet.get())) {
                    av_packet_unref(packet.get());
                    walk.End = AVERROR(EIO);
                    return walk;
                }
            } else {
                ++walk.Left;
                walk.LeftSamples += PacketSamples(packet.get(), stream);
            }
        }
        av_packet_unref(packet.get());
    }
    walk.End = rc;
    return walk;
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

// Copies the whole audio frames of in into a new complete file of that kind at path; span,
// when not empty, is the tag's final text; *left: the most samples the frames left out held.
bool Rewrite(AVFormatContext *in, int streamIndex, const std::string &path, const std::string &span,
             TRecordingFormat kind, std::string *detail, std::int64_t *left) {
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
    // Up to the first packet that cannot be read: the end of what reached the disk. A frame cut
    // short by a full disk or a power cut is left out: players call it invalid data.
    bool written = true;
    const TPacketWalk walk = WalkPackets(in, streamIndex, kind, [&](AVPacket *packet) {
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, source->time_base, stream->time_base);
        packet->pos = -1;
        written = av_interleaved_write_frame(out.get(), packet) >= 0;
        return written;
    });
    if (!written || walk.End == AVERROR(ENOMEM)) {
        Say(detail, "no se puede escribir el archivo temporal");
        return false;
    }
    if (left)
        *left = walk.LeftSamples;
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

// The span text as the file's container holds it: ASF keeps its texts in UTF-16.
std::string AsStored(const std::string &text, TRecordingFormat kind) {
    if (kind != TRecordingFormat::Wma)
        return text;
    std::string wide;
    for (const char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// A file its writer completed, and that still holds all it says: it ends where its header says,
// every frame in it is whole, and its audio lasts as long as its span (FLAC: exactly its stated
// sample count). Reads the whole file: only for files not sealed yet.
bool CompleteAsStated(int fd, const std::string &path, AVFormatContext *in, int streamIndex,
                      TRecordingFormat kind, const std::string &spanText) {
    if (!RecordingStructure::EndsWhereStated(fd, kind))
        return false;
    const TPacketWalk walk = WalkPackets(in, streamIndex, kind);
    struct stat st {};
    if (walk.End != AVERROR_EOF || walk.Left > 0 || walk.Trimmed || walk.Whole == 0 ||
        ::fstat(fd, &st) != 0)
        return false;
    if (kind == TRecordingFormat::Flac && walk.LastEnd != st.st_size)
        return false;
    const std::int64_t decoded = DecodedFrames(path);
    if (kind == TRecordingFormat::Flac && decoded != RecordingStructure::FlacStatedSamples(fd))
        return false;
    TRecordingSpan span;
    return !ParseRecordingSpan(spanText, span) || decoded >= span.Samples;
}

TRepairResult RepairRecording(const std::string &path, std::string *detail, bool removeEmpty,
                              bool checkWhole) {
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
    if (RecordingStructure::HoldsOnlyHeader(lock, kind))
        return empty();
    int streamIndex = -1;
    std::string span;
    bool stated = false; // the span text was completed by its writer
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
        const char *tag = SpanTagText(in.get());
        // A completed file states its length in its header; one cut short states none. One
        // that states it is taken at its word when it is sealed already (its seal tells whether
        // it changed since); otherwise it must hold all it states.
        if (RecordingStructure::StatesCompletion(lock, in->streams[streamIndex], kind) &&
            (!checkWhole ||
             CompleteAsStated(lock, path, in.get(), streamIndex, kind, tag ? tag : "")))
            return TRepairResult::Complete;
        if (tag) {
            std::int64_t firstMs = 0;
            TRecordingSpan complete;
            stated = ParseRecordingSpan(tag, complete);
            if (ParseOpenRecordingSpan(tag, firstMs))
                span = tag; // completed below, once its samples are counted
        }
    }
    // Only a file whose header and nothing more reached the disk is empty (above): one whose
    // audio cannot be read now, or whose header is damaged, is left as it is.
    const std::int64_t before = DecodedFrames(path);
    if (before <= 0) {
        Say(detail, before < 0 ? "no se puede leer" : "no se puede decodificar su audio");
        return TRepairResult::Failed;
    }

    const std::string temporary = path + RepairSuffix;
    ::unlink(temporary.c_str());
    bool written = false;
    std::int64_t left = 0;
    {
        TInputContextPtr in(OpenMediaFile(path));
        written = in && avformat_find_stream_info(in.get(), nullptr) >= 0 &&
                  Rewrite(in.get(), streamIndex, temporary, span, kind, detail, &left);
    }
    if (written && kind == TRecordingFormat::Flac && !CompleteFlacInfo(temporary)) {
        Say(detail, "no se puede completar la información del flujo");
        written = false;
    }
    if (written) {
        // The copy holds every whole frame: less audio than the file decoded to only by what
        // the frames left out could have held.
        const std::int64_t after = DecodedFrames(temporary);
        if (after <= 0 || after < before - left) {
            Say(detail, "la copia completa tiene menos audio");
            written = false;
        } else if (!span.empty()) {
            // Its first sample's time was stated when it was opened; its samples are what
            // decodes (no more than a completed span stated).
            std::int64_t firstMs = 0;
            ParseOpenRecordingSpan(span, firstMs);
            TRecordingSpan complete;
            const std::int64_t samples = stated && ParseRecordingSpan(span, complete)
                                             ? std::min(complete.Samples, after)
                                             : after;
            const std::string final = FormatRecordingSpan(firstMs, samples);
            if (final != span) {
                const int fd = ::open(temporary.c_str(), O_RDWR | O_CLOEXEC);
                written = fd >= 0 &&
                          ReplaceHeaderTexts(fd, {{AsStored(span, kind), AsStored(final, kind)}},
                                             kind == TRecordingFormat::Opus);
                if (fd >= 0)
                    ::close(fd);
                if (!written)
                    Say(detail, "no se puede escribir su marca de tiempo");
            }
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
