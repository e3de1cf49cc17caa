#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;

// The span a recording states of itself (see ENCODE_SPAN): decoded, its first Samples samples are
// its own, and the first of them was taken at FirstMs (ms since the epoch, UTC). Players and
// exporters join consecutive recordings by it, to the sample.
struct TRecordingSpan {
    bool Known = false;
    std::int64_t FirstMs = 0;
    std::int64_t Samples = 0;
    int Rate = 0;    // the file's sample rate (0 when not read)
    int Bitrate = 0; // the bit rate its header states (0 when none)
    // Not Known, but its first sample's time is (FirstMs): a recording under way, or one cut
    // short before it was completed.
    bool Unfinished = false;
    // Ms after FirstMs at which its own part ends.
    std::int64_t LengthMs() const { return Rate ? Samples * 1000 / Rate : 0; }
};

// Reads the span from the file's tag; Known stays false for a file made without one (or one
// whose tag was never completed: a recording cut short).
TRecordingSpan ReadRecordingSpan(const std::string &path);
// The span tag's text in an opened file, wherever its container keeps it; nullptr when none.
const char *SpanTagText(const AVFormatContext *format);
// The tag's text, and back; false when the text is not a completed span.
std::string FormatRecordingSpan(std::int64_t firstMs, std::int64_t samples);
bool ParseRecordingSpan(const std::string &text, TRecordingSpan &span);
// The first sample's time that an unfinished recording states (samples still 0); false when
// it states none (a file of an older version: the epoch).
bool ParseOpenRecordingSpan(const std::string &text, std::int64_t &firstMs);
