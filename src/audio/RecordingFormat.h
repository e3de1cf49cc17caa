#pragma once

#include "AudioTypes.h"

#include <optional>
#include <string>

// The kinds of file a deck records into and an export writes. WMA is what every older settings
// file means.
enum class TRecordingFormat { Wma, Mp3, Opus, Flac };

inline constexpr TRecordingFormat AllRecordingFormats[] = {
    TRecordingFormat::Wma, TRecordingFormat::Mp3, TRecordingFormat::Opus, TRecordingFormat::Flac};

// "WMA", "MP3", "OPUS", "FLAC": the settings file's word for it.
const char *RecordingFormatKey(TRecordingFormat format);
std::optional<TRecordingFormat> RecordingFormatFromKey(const std::string &key);
// "wma", "mp3", "opus", "flac": the files' extension, without the dot.
const char *RecordingFormatExtension(TRecordingFormat format);
// By a file name's extension (any case); nothing for another.
std::optional<TRecordingFormat> RecordingFormatOfPath(const std::string &path);
// The container FFmpeg reads such a file as ("asf", "mp3", "ogg", "flac").
const char *RecordingFormatContainer(TRecordingFormat format);
// Lossless: no bit rate to choose.
inline bool IsLossless(TRecordingFormat format) {
    return format == TRecordingFormat::Flac;
}
// The codec drops its first frame when decoding: a file begins with a lead-in frame of audio
// that the previous file already holds. The others state their own delay in the file.
inline bool NeedsLeadIn(TRecordingFormat format) {
    return format == TRecordingFormat::Wma;
}

// The bit rates offered for a format, sample rate and channel count: zero-terminated, highest
// first; nullptr for a capture the format does not take. FLAC offers the single entry 0.
const DWORD *RecordingFormatRates(TRecordingFormat format, DWORD rate, DWORD channels);
