/*
 * Turns interleaved 16-bit PCM into MP3 frames through one libmp3lame encoder. Write gathers
 * samples in a single reusable frame and, each time it fills, EncodePending sends it and Drain
 * appends whatever packets are ready to the caller's string. Finish sends the partial remainder
 * and then flushes, so it comes last, once per stream.
 */
#include "Mp3Stream.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

int TMp3Stream::BitrateFor(int rate, int channels) {
    const int perChannel = rate >= 32000 ? 64000 : rate >= 16000 ? 32000 : 16000;
    // 44100 Hz stereo gives 128000 bits per second, 22050 Hz mono 32000; a channel count below one
    // is charged as one.
    return perChannel * std::max(1, channels);
}

std::unique_ptr<TMp3Stream> TMp3Stream::Open(int rate, int channels, std::string *error) {
    auto fail = [&](const char *why) {
        if (error)
            *error = why;
        return nullptr;
    };
    const AVCodec *codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec)
        return fail("el codificador MP3 (libmp3lame) no está disponible");
    std::unique_ptr<TMp3Stream> s(new TMp3Stream);
    s->FCodec.reset(avcodec_alloc_context3(codec));
    s->FFrame.reset(av_frame_alloc());
    s->FPacket.reset(av_packet_alloc());
    if (!s->FCodec || !s->FFrame || !s->FPacket)
        return fail("sin memoria");
    AVCodecContext *c = s->FCodec.get();
    c->sample_rate = rate;
    c->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&c->ch_layout, channels);
    c->bit_rate = BitrateFor(rate, channels);
    c->time_base = AVRational{1, rate};
    if (avcodec_open2(c, codec, nullptr) < 0)
        return fail("el codificador MP3 no acepta este formato");
    s->FChannels = channels;
    s->FFrameSamples = c->frame_size > 0 ? c->frame_size : 1152;
    AVFrame *f = s->FFrame.get();
    f->format = c->sample_fmt;
    f->sample_rate = rate;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    f->nb_samples = s->FFrameSamples;
    if (av_frame_get_buffer(f, 0) < 0)
        return fail("sin memoria");
    return s;
}

bool TMp3Stream::Drain(std::string &out) {
    for (;;) {
        const int r = avcodec_receive_packet(FCodec.get(), FPacket.get());
        // EAGAIN means the encoder wants more input, EOF that its flush is complete: a frame sent
        // may well yield no packet yet.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        out.append(reinterpret_cast<const char *>(FPacket->data), size_t(FPacket->size));
        av_packet_unref(FPacket.get());
    }
}

bool TMp3Stream::EncodePending(bool last, std::string &out) {
    if (FPending > 0) {
        if (av_frame_make_writable(FFrame.get()) < 0)
            return false;
        FFrame->nb_samples = FPending;
        FFrame->pts = FPts;
        FPts += FPending;
        FPending = 0;
        if (avcodec_send_frame(FCodec.get(), FFrame.get()) < 0)
            return false;
        // Back to full size, since a later av_frame_make_writable may allocate a new buffer from
        // this count.
        FFrame->nb_samples = FFrameSamples;
    }
    // A null frame starts the flush, after which the encoder takes no more frames.
    if (last && avcodec_send_frame(FCodec.get(), nullptr) < 0)
        return false;
    return Drain(out);
}

bool TMp3Stream::Write(const std::int16_t *samples, std::int64_t frames, std::string &out) {
    while (frames > 0) {
        // The encoder may still hold a reference to the buffer sent last, so a new frame is not
        // begun over it.
        if (FPending == 0 && av_frame_make_writable(FFrame.get()) < 0)
            return false;
        // With 1152 samples per frame and 1000 pending, 500 more are split: 152 complete the
        // frame, 348 start the next.
        const int n = int(std::min<std::int64_t>(frames, FFrameSamples - FPending));
        for (int ch = 0; ch < FChannels; ++ch) {
            auto *plane = reinterpret_cast<std::int16_t *>(FFrame->data[ch]) + FPending;
            for (int i = 0; i < n; ++i)
                plane[i] = samples[i * FChannels + ch];
        }
        samples += std::int64_t(n) * FChannels;
        frames -= n;
        FPending += n;
        if (FPending == FFrameSamples && !EncodePending(false, out))
            return false;
    }
    return true;
}

bool TMp3Stream::Finish(std::string &out) {
    return EncodePending(true, out);
}
