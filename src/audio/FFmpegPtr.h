/*
 * Stateless deleters that let std::unique_ptr release FFmpeg objects; it calls them only for a
 * non-null pointer, so none checks for null.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

// Owners for FFmpeg's structures, so that every exit path releases them.
struct TCodecContextFree {
    // FFmpeg nulls the pointer it is given, here just the parameter's copy.
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct TPacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
// An output context together with its open file.
struct TOutputContextFree {
    void operator()(AVFormatContext *f) const {
        // Must precede the free below, which leaves pb open; pb is still null when opening failed
        // early.
        if (f->pb && !(f->oformat->flags & AVFMT_NOFILE))
            avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct TInputContextFree {
    // Closes the file it opened as well, so no avio_closep is needed.
    void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TOutputContextPtr = std::unique_ptr<AVFormatContext, TOutputContextFree>;
using TInputContextPtr = std::unique_ptr<AVFormatContext, TInputContextFree>;
