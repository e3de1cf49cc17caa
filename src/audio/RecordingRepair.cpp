#include "RecordingRepair.h"

#include "AudioDecoder.h"
#include "AudioTypes.h"
#include "FFmpegPtr.h"
#include "MediaOpen.h"
#include "RecordingSpan.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <fcntl.h>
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

// Copies the whole audio packets of in into a new complete ASF file at path; span, when not
// empty, is the tag's final text.
bool Rewrite(AVFormatContext *in, int streamIndex, const std::string &path, const std::string &span,
             std::string *detail) {
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "asf", path.c_str()) < 0 || !raw) {
        Say(detail, "sin formato ASF");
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
    if (avio_open2(&out->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0) {
        Say(detail, "no se puede crear el archivo temporal");
        return false;
    }
    AVDictionary *options = nullptr;
    if (in->packet_size > 0)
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
        if (in->streams[streamIndex]->duration > 0 &&
            in->streams[streamIndex]->duration != AV_NOPTS_VALUE)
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
        if (const AVDictionaryEntry *tag = av_dict_get(in->metadata, SpanTag, nullptr, 0)) {
            std::int64_t firstMs = 0;
            if (ParseOpenRecordingSpan(tag->value, firstMs))
                span = tag->value; // completed below, once its samples are counted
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
                  Rewrite(in.get(), streamIndex, temporary, span, detail);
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
