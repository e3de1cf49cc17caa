#pragma once

#include <QString>
#include <QStringList>

// The recordings' extensions, for name filters and patterns (any case in the patterns).
inline const QStringList RecordingGlobs = {QStringLiteral("*.wma"), QStringLiteral("*.mp3"),
                                           QStringLiteral("*.opus"), QStringLiteral("*.flac")};
#define GV_RECORDING_EXTENSIONS "(?:wma|mp3|opus|flac)"

// A station's recordings in one month folder, by name: "<station>_….wma" (or .mp3, .opus,
// .flac), the station matched
// literally. A name filter would read "[", "*" and "?" in a station's name as wildcards and
// miss every recording of "Radio [FM]". Sorted by name; any thread.
QStringList StationRecordings(const QString &monthFolder, const QString &station);

// What follows a station's name in the longest file name made for it, in bytes: a recording's
// time, copy letter and extension with a repair's suffix ("_20260517_100000b.flac.reparando").
// A station's name may take what is left of the file system's limit on a name.
inline constexpr int LongestNameTail = 32;

// The longest file the program makes, in minutes: the decks never record longer files, and the
// recordings index looks back twice that far for the file that holds a moment.
inline constexpr int LongestFileMinutes = 60;
