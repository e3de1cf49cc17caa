/*
 * Maps each recording format to its key, extension and container through one table, and lists the
 * bit rates a capture may use. Text lookups go through RecordingFormatFromKey, also for a path's
 * extension. WMA rates come from WmaRates; the other lists are built on first request and kept for
 * the life of the process.
 */
#include "RecordingFormat.h"

#include "WmaRates.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// CBR rates as the encoders take them, highest first.
constexpr DWORD kMp3Rates[] = {320000, 256000, 224000, 192000, 160000, 128000, 112000,
                               96000,  80000,  64000,  56000,  48000,  40000,  32000};
constexpr DWORD kOpusRates[] = {256000, 192000, 160000, 128000, 96000, 80000,
                                64000,  48000,  40000,  32000,  24000, 16000};

struct TFormatNames {
    TRecordingFormat Format;
    const char *Key, *Extension, *Container;
};
constexpr TFormatNames kNames[] = {{TRecordingFormat::Wma, "WMA", "wma", "asf"},
                                   {TRecordingFormat::Mp3, "MP3", "mp3", "mp3"},
                                   {TRecordingFormat::Opus, "OPUS", "opus", "ogg"},
                                   {TRecordingFormat::Flac, "FLAC", "flac", "flac"}};

const TFormatNames &Names(TRecordingFormat format) {
    for (const TFormatNames &names : kNames)
        if (names.Format == format)
            return names;
    // A value outside the table falls back to the WMA row.
    return kNames[0];
}

} // namespace

const char *RecordingFormatKey(TRecordingFormat format) {
    return Names(format).Key;
}

std::optional<TRecordingFormat> RecordingFormatFromKey(const std::string &key) {
    const std::string lower = Lower(key);
    // Compares with the extension, not the key: each key is its extension in capitals, so "OPUS"
    // becomes "opus" and matches.
    for (const TFormatNames &names : kNames)
        if (lower == names.Extension)
            return names.Format;
    return std::nullopt;
}

const char *RecordingFormatExtension(TRecordingFormat format) {
    return Names(format).Extension;
}

std::optional<TRecordingFormat> RecordingFormatOfPath(const std::string &path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "/a.b/take" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    return RecordingFormatFromKey(path.substr(dot + 1));
}

const char *RecordingFormatContainer(TRecordingFormat format) {
    return Names(format).Container;
}

const DWORD *RecordingFormatRates(TRecordingFormat format, DWORD rate, DWORD channels) {
    if (format == TRecordingFormat::Wma)
        return WmaRates(rate, channels);
    if ((channels != 1 && channels != 2) || rate < 8000 || rate > 96000)
        return nullptr;
    static std::mutex mutex;
    static std::map<std::tuple<int, DWORD, DWORD>, std::vector<DWORD>> lists;
    const std::lock_guard lock(mutex);
    // Creates an empty list for a new combination. A finished list holds at least its closing
    // zero, so empty means not built yet; a rejected MP3 rate leaves it empty and is checked again
    // next time.
    auto &list = lists[{int(format), rate, channels}];
    if (list.empty()) {
        if (format == TRecordingFormat::Mp3) {
            // MPEG audio has its own set of sample rates, and each family its highest rate.
            static constexpr DWORD mpegRates[] = {8000,  11025, 12000, 16000, 22050,
                                                  24000, 32000, 44100, 48000};
            if (std::find(std::begin(mpegRates), std::end(mpegRates), rate) == std::end(mpegRates))
                return nullptr;
            // 44100 Hz starts at 320000, 22050 Hz at 160000 and 11025 Hz at 64000.
            const DWORD highest = rate >= 32000 ? 320000 : rate >= 16000 ? 160000 : 64000;
            for (DWORD r : kMp3Rates)
                if (r <= highest)
                    list.push_back(r);
        } else if (format == TRecordingFormat::Opus) {
            // The limit grows with the channels: mono starts at 128000, stereo at 256000.
            for (DWORD r : kOpusRates)
                if (r <= 128000 * channels)
                    list.push_back(r);
        }
        // Ends the list; for FLAC it is the only entry.
        list.push_back(0);
    }
    // Stays valid after the lock is released: map entries do not move when others are added, and a
    // built list is not changed again.
    return list.data();
}
