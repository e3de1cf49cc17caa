#pragma once

#include "RecordingFormat.h"
#include "RecordingNames.h"

#include <climits>

#include <QString>
#include <QStringList>

// The rules a deck's settings must follow before they can name a folder or reach the encoder.
// Each check gives the message for the operator, in Spanish, or an empty text when it passes.
namespace DeckRules {

// A station name becomes a folder and the start of each file name: no path separators, not
// "." or "..", no leading dot, no control characters, and only what the settings file can hold.
// Its files' names must fit the file system's limit on a name. An empty name passes (the deck is
// then incomplete, not wrong).
QString StationNameError(const QString &name);
inline constexpr int LongestStationName = NAME_MAX - LongestNameTail;
// The recording folder: absolute, and storable. Empty passes.
QString FolderError(const QString &folder);
// Whole numbers typed into the lists.
bool ParseWholeNumber(const QString &text, int &value);
QString SampleRateError(const QString &text);
// The rate must be one both the capture and the format's encoder take.
QString CaptureRateError(TRecordingFormat format, int rate, int channels);
QString FileLengthError(const QString &text);
// A bit rate must be one the encoder offers for the sample rate and channel count.
QString BitRateError(const QString &text, const QStringList &offered);

// The hour lists: "00:00".."23:00" and "00:59".."23:59"; position equals hour.
QStringList StartHours();
QStringList EndHours();
inline const QStringList SampleRates = {"44100", "22050", "8000"};
// The bit rate a deck offers first, per channel (the nearest one its format has).
inline constexpr int DefaultBitRatePerChannel = 64000;
inline const QStringList FileLengths = {"5", "10", "15", "30", "60"};
inline constexpr int MinFileLength = 5;
inline constexpr int MaxFileLength = LongestFileMinutes;

} // namespace DeckRules
