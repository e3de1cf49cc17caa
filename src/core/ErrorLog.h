#pragma once

#include <QString>

// The error reports file ("errores.txt"): each report is appended, and the oldest reports are
// dropped so that the file stays under its limit. Room is kept free for the last report that a
// fatal signal writes, which cannot trim the file itself.
namespace ErrorLog {
inline constexpr qint64 FileLimit = 100000;
inline constexpr qint64 CrashReserve = 16384;
inline constexpr char Separator[] = "==================== ";

// Appends one report (its first line should start with Separator). Returns false when the file
// cannot be written; the caller still has the report to show.
bool Append(const QString &fileName, const QString &report,
            qint64 limit = FileLimit - CrashReserve);

// Drops the oldest reports until the file holds at most limit bytes (done at start, so that a
// fatal signal finds its room).
bool Trim(const QString &fileName, qint64 limit = FileLimit - CrashReserve);
} // namespace ErrorLog
