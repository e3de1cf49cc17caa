/*
 * Makes, plays, writes and reads back the sound that the audio tests work on. Signals are
 * interleaved 16-bit samples, which go to a sink through a player's thread or to a file through an
 * encoder or the WAV writer. DecodeFile turns a file into floats per channel, which ToneAmplitude
 * and Db then measure. The last functions leave unfinished recordings, two of them by killing a
 * child process that writes the file.
 */
#include "AudioTestUtil.h"

#include "AudioLib.h"
#include "FFmpegPtr.h"
#include "FileEncoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Rate is set only once the decoder is open, so every earlier return leaves it at 0, which callers
// take as failure.
TDecoded DecodeFile(const std::string &path) {
    TDecoded out;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return out;
    // Ownership passes to the pointer only after a successful open, because FFmpeg frees the
    // context itself when the open fails.
    TInputContextPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return out;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return out;
    AVStream *stream = format->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    TCodecContextPtr ctx(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return out;
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        out.HeaderSeconds = double(format->duration) / AV_TIME_BASE;
    out.Rate = ctx->sample_rate;
    out.Channels = ctx->ch_layout.nb_channels;
    out.Samples.resize(size_t(out.Channels));

    TPacketPtr packet(av_packet_alloc());
    TFramePtr frame(av_frame_alloc());
    // Takes every frame the decoder has ready and appends it as floats. Planar formats keep one
    // plane per channel; interleaved ones keep all in plane 0, where frame 3 of the right channel
    // in stereo is at 3 * 2 + 1 = 7. A format not listed adds zeros, so the length still counts.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
            for (int c = 0; c < out.Channels; ++c)
                for (int i = 0; i < frame->nb_samples; ++i) {
                    float v = 0;
                    switch (frame->format) {
                    case AV_SAMPLE_FMT_FLTP:
                        v = reinterpret_cast<float *>(frame->data[c])[i];
                        break;
                    case AV_SAMPLE_FMT_S16P:
                        v = float(reinterpret_cast<int16_t *>(frame->data[c])[i]) / 32768.0f;
                        break;
                    case AV_SAMPLE_FMT_S16:
                        v = float(
                                reinterpret_cast<int16_t *>(frame->data[0])[i * out.Channels + c]) /
                            32768.0f;
                        break;
                    case AV_SAMPLE_FMT_FLT:
                        v = reinterpret_cast<float *>(frame->data[0])[i * out.Channels + c];
                        break;
                    default:
                        break;
                    }
                    out.Samples[size_t(c)].push_back(v);
                }
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(ctx.get(), packet.get()) >= 0)
            drain();
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended, and the last drain collects the
    // frames it was still holding back. Without it the file would seem shorter than it is.
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    // Tried after the decoding because it moves the read position. Stream -1 means the target is
    // in AV_TIME_BASE units: a 10 s file is sought at 5000000. Files that state a second or less,
    // or no duration, keep Seekable false.
    if (out.HeaderSeconds > 1) {
        const int64_t middle = int64_t(out.HeaderSeconds / 2 * AV_TIME_BASE);
        out.Seekable = av_seek_frame(format.get(), -1, middle, AVSEEK_FLAG_BACKWARD) >= 0 &&
                       av_read_frame(format.get(), packet.get()) >= 0;
        av_packet_unref(packet.get());
    }
    return out;
}

double ToneAmplitude(const std::vector<float> &samples, int rate, double frequency,
                     double skipSeconds) {
    const size_t skip = size_t(skipSeconds * rate);
    if (samples.size() <= skip + 100)
        return 0;
    const size_t n = samples.size() - skip - size_t(0.05 * rate); // leave the tail out too
    const double w = 2 * M_PI * frequency / rate;
    // The recurrence needs just this coefficient and the last two states, so one frequency is
    // measured without a whole transform.
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = samples[skip + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // This is the squared magnitude at the frequency. A sine of amplitude A over n samples has
    // magnitude A * n / 2, hence the 2 / n below: 0.5 over 48000 samples gives 12000, and 2 *
    // 12000 / 48000 is 0.5 again. Rounding can leave a tiny negative power, which the max keeps
    // from the square root.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(n);
}

// The floor keeps log10 from zero: silence gives -180 dB, and an amplitude of 0.5 about -6 dB.
double Db(double amplitude) {
    return 20 * std::log10(std::max(amplitude, 1e-9));
}

std::vector<std::int16_t> MakeTone(int rate, int channels, double seconds, double leftHz,
                                   double leftAmp, double rightHz, double rightAmp,
                                   std::int64_t startFrame) {
    const size_t frames = size_t(seconds * rate);
    std::vector<std::int16_t> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        // Time counts from startFrame, so a signal made in pieces keeps its phase: after a block
        // of 960 frames, the next one starts at 960 and joins without a click.
        const double t = double(startFrame + int64_t(i)) / rate;
        const double l = leftAmp * std::sin(2 * M_PI * leftHz * t);
        const double r = rightAmp * std::sin(2 * M_PI * rightHz * t);
        if (channels == 2) {
            out[i * 2] = std::int16_t(std::lround(l * 32767));
            out[i * 2 + 1] = std::int16_t(std::lround(r * 32767));
        } else {
            // A mono signal carries both tones, each at half its amplitude, so that their sum
            // cannot exceed the range when neither amplitude is above 1.
            out[i] = std::int16_t(std::lround((l + r) / 2 * 32767));
        }
    }
    return out;
}

TTonePlayer::TTonePlayer(const std::string &sink, double leftHz, double leftAmp, double rightHz,
                         double rightAmp)
    : FLeftHz(leftHz), FLeftAmp(leftAmp), FRightHz(rightHz), FRightAmp(rightAmp) {
    FThread = std::thread(&TTonePlayer::Run, this, sink);
    // Waits until the connection has been tried, so Ok() has its final answer as soon as the
    // constructor returns.
    while (!FStarted.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TTonePlayer::~TTonePlayer() {
    // The thread looks at the flag between blocks, so the join waits for the write under way to
    // finish.
    FStop.store(true);
    FThread.join();
}

void TTonePlayer::Run(const std::string &sink) {
    constexpr int rate = 48000;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    // Asks the server to buffer about 100 ms; the fields set to -1 are left for it to choose. Once
    // the buffer is full, pa_simple_write blocks, and that alone paces the loop below.
    attr.tlength = uint32_t(pa_usec_to_bytes(100000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple *simple = pa_simple_new(nullptr, "guardavoz-test", PA_STREAM_PLAYBACK, sink.c_str(),
                                      "tono", &spec, nullptr, &attr, &error);
    // FOk is a plain bool, so it must be written before FStarted is stored: the constructor waits
    // on that atomic and then sees the value.
    FOk = simple != nullptr;
    FStarted.store(true);
    if (!simple)
        return;
    int64_t frame = 0;
    while (!FStop.load()) {
        const auto block = MakeTone(rate, 2, 0.02, FLeftHz, FLeftAmp, FRightHz, FRightAmp, frame);
        frame += int64_t(block.size() / 2);
        if (pa_simple_write(simple, block.data(), block.size() * sizeof(int16_t), &error) < 0)
            break;
    }
    pa_simple_free(simple);
}

TSignalPlayer::TSignalPlayer(const std::string &sink, std::vector<std::int16_t> signal)
    : FSignal(std::move(signal)) {
    FThread = std::thread(&TSignalPlayer::Run, this, sink);
    while (!FStarted.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TSignalPlayer::~TSignalPlayer() {
    FStop.store(true);
    FThread.join();
}

void TSignalPlayer::Run(const std::string &sink) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, Rate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(500000, &spec)); // deep enough for a busy machine
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple *simple = pa_simple_new(nullptr, "guardavoz-test", PA_STREAM_PLAYBACK, sink.c_str(),
                                      "senal", &spec, nullptr, &attr, &error);
    FOk = simple != nullptr;
    FStarted.store(true);
    if (!simple)
        return;
    // Counted in samples of both channels: 48000 / 50 * 2 = 1920, which is 960 frames. The
    // position in the loop below is counted the same way.
    const size_t block = Rate / 50 * 2; // 20 ms
    const std::vector<std::int16_t> silence(block, 0);
    // Each write tells when the signal began to sound: the end of what was written sounds
    // after the latency the server states. The median of those past the first second.
    std::vector<double> aired;
    // The position keeps advancing after the signal ends, and silence is written from then on to
    // keep the stream fed. A block that the signal cannot fill whole is silence too.
    for (size_t at = 0; !FStop.load(); at += block) {
        const std::int16_t *data =
            at + block <= FSignal.size() ? FSignal.data() + at : silence.data();
        if (pa_simple_write(simple, data, block * sizeof(std::int16_t), &error) < 0)
            break;
        const pa_usec_t latency = pa_simple_get_latency(simple, &error);
        const double now = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()) /
                           1000.0;
        if (at >= size_t(Rate) * 2 && at + block <= FSignal.size()) {
            // Now plus latency is when the end of this block sounds; taking off the length written
            // so far gives the start of the signal. At 96000 samples, (96000 + 1920) / 2 = 48960
            // frames are 1020 ms, so a latency of 500 ms puts the start 520 ms before now.
            aired.push_back(now + double(latency) / 1000.0 -
                            double(at + block) / 2 * 1000.0 / Rate);
        } else if (at + block > FSignal.size() && !aired.empty() && FAiredMs.load() == 0) {
            // Done once, at the first block past the signal. The median ignores the odd estimate
            // spoilt by a late wake-up. A signal too short to give estimates leaves FAiredMs at 0.
            std::nth_element(aired.begin(), aired.begin() + std::ptrdiff_t(aired.size() / 2),
                             aired.end());
            FAiredMs.store(aired[aired.size() / 2]);
        }
    }
    pa_simple_free(simple);
}

bool EncodeWma(const std::string &path, const std::vector<std::int16_t> &pcm, int rate,
               int channels, DWORD bitrate) {
    const HENCODE encoder =
        WmaEncodeOpenFile(DWORD(rate), DWORD(channels), 0, bitrate, path.c_str());
    if (!encoder)
        return false;
    const size_t block = size_t(rate) * size_t(channels);
    for (size_t at = 0; at < pcm.size(); at += block) {
        // Feeds one second at a time and waits while more than four seconds' worth of bytes are
        // pending, so a long signal does not pile up in the encoder.
        while (WmaEncodeGetPending(encoder) > block * sizeof(std::int16_t) * 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const size_t n = std::min(block, pcm.size() - at);
        WmaEncodeWrite(encoder, pcm.data() + at, DWORD(n * sizeof(std::int16_t)));
    }
    return WmaEncodeClose(encoder);
}

bool EncodeRecording(const std::string &path, const std::vector<std::int16_t> &pcm, int rate,
                     int channels, DWORD bitrate, std::int64_t firstMs) {
    // The kind of file follows the extension, as the decks name them.
    const TRecordingFormat format = RecordingFormatOfPath(path).value_or(TRecordingFormat::Wma);
    // A lossless format has no bitrate to choose, so 0 is passed whatever the caller gave.
    auto encoder = TFileEncoder::Open(rate, channels, IsLossless(format) ? 0 : int(bitrate), path,
                                      nullptr, true, true, {}, firstMs, format);
    if (!encoder)
        return false;
    // The silent frame goes in before the samples and is left out of the span, which counts only
    // the frames of pcm.
    if (NeedsLeadIn(format)) {
        const std::vector<std::int16_t> silence(size_t(encoder->FrameSamples() * channels), 0);
        encoder->Write(silence.data(), DWORD(silence.size() * 2));
    }
    const size_t block = size_t(rate) * size_t(channels);
    for (size_t at = 0; at < pcm.size(); at += block) {
        // Waiting for the queue to fall to half its capacity leaves room for the next block.
        while (encoder->PendingBytes() > encoder->CapacityBytes() / 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const size_t n = std::min(block, pcm.size() - at);
        encoder->Write(pcm.data() + at, DWORD(n * 2));
    }
    // The span must be set before Close, while the encoder is still open. It is in frames: 480000
    // stereo samples make 240000.
    encoder->SetSpan(firstMs, std::int64_t(pcm.size()) / channels);
    return encoder->Close();
}

std::vector<std::int16_t> MakeSweep(int rate, int channels, double seconds) {
    const size_t frames = size_t(seconds * rate);
    std::vector<std::int16_t> pcm(frames * size_t(channels));
    double phase = 0;
    std::uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The phase is accumulated because the frequency changes at each sample: 200 Hz at the
        // start, 800 Hz after two seconds. Multiplying the time by the current frequency would
        // sweep faster than that.
        phase += 2 * M_PI * (200 + 300 * t) / rate;
        pcm[i * size_t(channels)] = std::int16_t(9000 * std::sin(phase));
        if (channels == 2) {
            // The fixed seed makes the noise the same on every call, and the unsigned product
            // wraps as intended. The top 12 bits, 0 to 4095, become -2048 to 2047.
            noise = noise * 1664525u + 1013904223u;
            pcm[i * 2 + 1] = std::int16_t(int(noise >> 20) - 2048);
        }
    }
    return pcm;
}

bool WriteWav(const std::string &path, const std::vector<std::int16_t> &pcm, int rate,
              int channels) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const auto dataBytes = std::uint32_t(pcm.size() * 2);
    auto u32 = [file](std::uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto u16 = [file](std::uint16_t v) { std::fwrite(&v, 2, 1, file); };
    std::fwrite("RIFF", 1, 4, file);
    // The RIFF size leaves out its own first 8 bytes: 44 of header less 8 is 36, plus the data.
    // Numbers are written as they lie in memory, which suits WAV on a little-endian machine.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(1);
    u16(std::uint16_t(channels));
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate * channels * 2));
    u16(std::uint16_t(channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, file);
    u32(dataBytes);
    const bool ok = std::fwrite(pcm.data(), 2, pcm.size(), file) == pcm.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors that appear only when the buffer is flushed.
    return std::fclose(file) == 0 && ok;
}

std::vector<std::int16_t> ReadWav(const std::string &path, int *rate) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    unsigned char header[44];
    std::vector<std::int16_t> samples;
    // The offsets used here hold only when "data" starts at byte 36; otherwise the result stays
    // empty and rate is left untouched.
    if (std::fread(header, 1, 44, file) == 44 && std::memcmp(header + 36, "data", 4) == 0) {
        auto u32 = [&](int at) {
            return std::uint32_t(header[at]) | std::uint32_t(header[at + 1]) << 8 |
                   std::uint32_t(header[at + 2]) << 16 | std::uint32_t(header[at + 3]) << 24;
        };
        if (rate)
            *rate = int(u32(24));
        samples.resize(u32(40) / 2);
        // The second resize drops what the header promised but the file did not hold.
        samples.resize(std::fread(samples.data(), 2, samples.size(), file));
    }
    std::fclose(file);
    return samples;
}

bool MakeKilledRecording(const std::string &fixture, const std::string &path, double seconds,
                         std::int64_t spanFirstMs) {
    // Made before the fork: in a child of a process with threads, allocating memory could hang on
    // a lock held by a thread that was not copied.
    const std::string first = std::to_string(spanFirstMs);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // The child replaces itself with the writer. If that fails, _exit ends it without running the
    // test's exit handlers or flushing its copied buffers.
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        if (spanFirstMs)
            ::execl(fixture.c_str(), fixture.c_str(), path.c_str(), first.c_str(),
                    static_cast<char *>(nullptr));
        else
            ::execl(fixture.c_str(), fixture.c_str(), path.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // The writer hands over a tenth of a second every tenth: its file grows as it goes.
    const auto start = std::chrono::steady_clock::now();
    // Decodes the growing file every 100 ms until it holds enough audio, for at most 60 seconds.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const TDecoded d = DecodeFile(path);
        if (d.Rate && d.Seconds() >= seconds)
            break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Measured again once the child is reaped, when the file can no longer change; the result
    // rests on this and not on the polling.
    const TDecoded d = DecodeFile(path);
    return d.Rate && d.Seconds() >= seconds;
}

bool MakeHeaderOnlyRecording(const std::string &fixture, const std::string &path,
                             std::int64_t spanFirstMs) {
    // The pipe becomes the child's standard output, through which it tells when the header is
    // written, so no polling is needed.
    int out[2];
    if (::pipe(out) != 0)
        return false;
    const std::string first = std::to_string(spanFirstMs);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::dup2(out[1], 1);
        ::execl(fixture.c_str(), fixture.c_str(), path.c_str(), first.c_str(), "header",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Its line comes once the header is written; its end, when it failed.
    char ready = 0;
    // The read blocks until the child writes or ends. The parent has closed its own write end by
    // now; otherwise a child that died silently would never give an end of file.
    const bool written = ::read(out[0], &ready, 1) == 1 && ready == '0';
    ::close(out[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return written;
}

bool CutToHeader(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char size[8] = {};
    // In an ASF file the header object comes first: a 16-byte GUID, then its size in 8 bytes.
    const bool read = std::fseek(file, 16, SEEK_SET) == 0 && std::fread(size, 1, 8, file) == 8;
    std::fclose(file);
    if (!read)
        return false;
    std::uint64_t header = 0;
    // The size is little-endian, so it is built from the last byte down: 10 02 followed by zeros
    // is 0x210, or 528, and the file is cut at 528 + 50 = 578 bytes.
    for (int i = 7; i >= 0; --i)
        header = header << 8 | size[i];
    // The data object's own header: GUID, size, file id, packet count, reserved.
    return ::truncate(path.c_str(), off_t(header + 50)) == 0;
}
