#include "RecordingSpan.h"

#include "AudioTypes.h"
#include "FFmpegPtr.h"
#include "MediaOpen.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <ctime>

std::string FormatRecordingSpan(std::int64_t firstMs, std::int64_t samples) {
    // Fixed width, so that a header can be rewritten in place with the final values.
    const std::time_t seconds = std::time_t(firstMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "first=%04d-%02d-%02dT%02d:%02d:%02d.%03dZ;samples=%012lld",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, int(firstMs % 1000), static_cast<long long>(samples));
    return text;
}

namespace {

// The tag's two fields, whatever their values; false when the text is not of its form.
bool ParseSpanFields(const std::string &text, std::int64_t &firstMs, long long &samples,
                     int &year) {
    int month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "first=%4d-%2d-%2dT%2d:%2d:%2d.%3dZ;samples=%12lld%n", &year,
                    &month, &day, &hour, &minute, &second, &ms, &samples, &used) != 8 ||
        size_t(used) != text.size())
        return false;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    firstMs = std::int64_t(timegm(&utc)) * 1000 + ms;
    return true;
}

} // namespace

bool ParseRecordingSpan(const std::string &text, TRecordingSpan &span) {
    std::int64_t firstMs = 0;
    long long samples = 0;
    int year = 0;
    // Written while the file is open; completed when it is closed.
    if (!ParseSpanFields(text, firstMs, samples, year) || year < 1970 || samples <= 0)
        return false;
    span.FirstMs = firstMs;
    span.Samples = samples;
    span.Known = true;
    return true;
}

bool ParseOpenRecordingSpan(const std::string &text, std::int64_t &firstMs) {
    long long samples = 0;
    int year = 0;
    return ParseSpanFields(text, firstMs, samples, year) && year > 1970;
}

const char *SpanTagText(const AVFormatContext *format) {
    // Ogg keeps its comments with the stream, the others with the file.
    const AVDictionaryEntry *tag = av_dict_get(format->metadata, SpanTag, nullptr, 0);
    for (unsigned i = 0; !tag && i < format->nb_streams; ++i)
        tag = av_dict_get(format->streams[i]->metadata, SpanTag, nullptr, 0);
    return tag ? tag->value : nullptr;
}

TRecordingSpan ReadRecordingSpan(const std::string &path) {
    TRecordingSpan span;
    TInputContextPtr format(OpenMediaFile(path));
    if (!format)
        return span;
    if (const char *tag = SpanTagText(format.get()))
        if (!ParseRecordingSpan(tag, span))
            span.Unfinished = ParseOpenRecordingSpan(tag, span.FirstMs);
    // MP3's header says nothing of the rate until a frame is read: the stream is probed then.
    if (format->nb_streams > 0 && format->streams[0]->codecpar->sample_rate <= 0)
        avformat_find_stream_info(format.get(), nullptr);
    if (format->nb_streams > 0) {
        const AVCodecParameters *codec = format->streams[0]->codecpar;
        span.Rate = codec->sample_rate;
        span.Bitrate = int(codec->bit_rate);
        // Opus always decodes at 48 kHz; the span counts the capture's samples, whose rate
        // its header (OpusHead) keeps.
        if (codec->codec_id == AV_CODEC_ID_OPUS && codec->extradata &&
            codec->extradata_size >= 16) {
            const unsigned char *head = codec->extradata;
            const int input =
                int(head[12] | head[13] << 8 | head[14] << 16 | unsigned(head[15]) << 24);
            if (input > 0)
                span.Rate = input;
        }
    }
    return span;
}
