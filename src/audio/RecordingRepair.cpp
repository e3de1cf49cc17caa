#include "RecordingRepair.h"

#include "AudioDecoder.h"
#include "FFmpegPtr.h"
#include "MediaOpen.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Every sample the file gives, decoded to its end: a header cut short states no length to trust.
std::int64_t DecodedFrames(const std::string &path) {
    auto decoder = TAudioDecoder::Open(path, false);
    if (!decoder)
        return 0;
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

// Copies the audio packets of in into a new complete ASF file at path.
bool Rewrite(AVFormatContext *in, int streamIndex, const std::string &path, std::string *detail) {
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
    // Up to the first packet that cannot be read: the end of what reached the disk.
    while (av_read_frame(in, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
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

TRepairResult RepairRecording(const std::string &path, std::string *detail) {
    int streamIndex = -1;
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
    }
    const std::int64_t before = DecodedFrames(path);
    if (before <= 0)
        return TRepairResult::Empty;

    const std::string temporary = path + ".reparando";
    ::unlink(temporary.c_str());
    bool written = false;
    {
        TInputContextPtr in(OpenMediaFile(path));
        written = in && avformat_find_stream_info(in.get(), nullptr) >= 0 &&
                  Rewrite(in.get(), streamIndex, temporary, detail);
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
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        if (written)
            Say(detail, "no se puede reemplazar");
        return TRepairResult::Failed;
    }
    return TRepairResult::Repaired;
}
