#include "CrashRepair.h"

#include "RecordingNames.h"
#include "RecordingRepair.h"
#include "Schedule.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

constexpr qint64 kLookBackMs = 2 * 24 * 3600 * 1000LL;

// The time a name of this program tells, or -1.
qint64 NamedMs(const QString &station, const QString &name) {
    static const QRegularExpression pattern(
        QStringLiteral("^(.+)_([0-9]{8})_([0-9]{6})[b-z]?\\.wma$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch() || m.captured(1) != station)
        return -1;
    const QDateTime at =
        QDateTime::fromString(m.captured(2) + m.captured(3), QStringLiteral("yyyyMMddHHmmss"));
    return at.isValid() ? at.toMSecsSinceEpoch() : -1;
}

} // namespace

QStringList RepairUnfinished(const QString &folder, const QStringList &stations,
                             const QDateTime &now) {
    QStringList lines;
    const qint64 from = now.toMSecsSinceEpoch() - kLookBackMs;
    for (const QString &station : stations) {
        QStringList months;
        for (const QDate &day : {now.date().addDays(-2), now.date()}) {
            const QString month = Schedule::MonthFolder(folder, station, day);
            if (!months.contains(month))
                months << month;
        }
        for (const QString &month : months) {
            const QDir dir(month);
            // What a repair cut short by another power cut left beside the recording: the
            // recording itself was never touched, so the copy only takes room.
            const QString prefix = station + QLatin1Char('_');
            for (const QString &name : dir.entryList({QStringLiteral("*.wma") + RepairSuffix},
                                                     QDir::Files | QDir::Hidden)) {
                if (name.startsWith(prefix) && QFile::remove(dir.filePath(name)))
                    lines << QStringLiteral("Copia de una reparación interrumpida quitada: %1")
                                 .arg(dir.filePath(name));
            }
            for (const QString &name : StationRecordings(month, station)) {
                const qint64 named = NamedMs(station, name);
                if (named < from || named > now.toMSecsSinceEpoch() + 3600 * 1000)
                    continue;
                std::string detail;
                const QString path = dir.filePath(name);
                switch (RepairRecording(QFile::encodeName(path).toStdString(), &detail, true)) {
                case TRepairResult::Complete:
                    break;
                case TRepairResult::Repaired:
                    lines << QStringLiteral("Grabación sin terminar completada: %1").arg(path);
                    break;
                case TRepairResult::Empty:
                    lines << QStringLiteral("Archivo sin audio quitado: %1").arg(path);
                    break;
                case TRepairResult::Busy:
                    break; // being written (this run's own files): not touched
                case TRepairResult::Failed:
                    lines << QStringLiteral("No se pudo completar %1 (%2); queda como estaba")
                                 .arg(path, QString::fromStdString(detail));
                    break;
                }
            }
        }
    }
    return lines;
}
