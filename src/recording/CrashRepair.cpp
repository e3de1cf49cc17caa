#include "CrashRepair.h"

#include "RecordingSpan.h"
#include "Seal.h"

#include "RecordingNames.h"
#include "RecordingRepair.h"
#include "Schedule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kLookBackMs = 2 * 24 * 3600 * 1000LL;

// The time a name of this program tells, or -1.
qint64 NamedMs(const QString &station, const QString &name) {
    static const QRegularExpression pattern(
        QStringLiteral("^(.+)_([0-9]{8})_([0-9]{6})[b-z]?\\." GV_RECORDING_EXTENSIONS "$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch() || m.captured(1) != station)
        return -1;
    const QDateTime at =
        QDateTime::fromString(m.captured(2) + m.captured(3), QStringLiteral("yyyyMMddHHmmss"));
    return at.isValid() ? at.toMSecsSinceEpoch() : -1;
}

} // namespace

namespace {

// A folder's handle, opened only when the name is a real folder and not a link to one.
class TFolder {
public:
    TFolder(int parent, const QByteArray &name)
        : FFd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    }
    ~TFolder() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFolder(const TFolder &) = delete;
    TFolder &operator=(const TFolder &) = delete;
    int Fd() const { return FFd; }
    // A path to a name inside this very folder, whatever becomes of the names above it.
    QString Inside(const QString &name) const {
        return QStringLiteral("/proc/self/fd/%1/").arg(FFd) + name;
    }

private:
    int FFd;
};

// Whether the name is a regular file of the folder itself, not a link to one elsewhere.
bool RegularFile(int folder, const QString &name) {
    struct stat info {};
    return ::fstatat(folder, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           S_ISREG(info.st_mode);
}

} // namespace

QStringList RepairUnfinished(const QString &folder, const QStringList &stations,
                             const QDateTime &now, const TRecordingEngine::TCompleted &sealed,
                             bool aheadOnly) {
    // The span it states (complete now), or what its name and audio say. A file sealed before
    // that the repair had to change is sealed again, its new line saying what it was.
    auto seal = [&](const QString &path, const QString &note, const QByteArray &sealedBefore) {
        if (!sealed || Seal::SealedHash(path) != sealedBefore)
            return;
        const TRecordingSpan span = ReadRecordingSpan(QFile::encodeName(path).toStdString());
        sealed(path, span.Known ? span.FirstMs : 0, span.Known ? span.Samples : 0,
               sealedBefore.isEmpty() ? note
                                      : QStringLiteral("reparada tras un corte: antes %1")
                                            .arg(QString::fromLatin1(sealedBefore)));
    };
    QStringList lines;
    const qint64 from =
        aheadOnly ? now.toMSecsSinceEpoch() + 1 : now.toMSecsSinceEpoch() - kLookBackMs;
    // Only what lies under the recording folder without a link on the way is touched: the
    // station and month folders are opened from the folder above them, never following a
    // link, and the files are worked on through those handles.
    // The recording folder itself may be a link (a disk mounted elsewhere): it is followed.
    const int rootFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return lines;
    const auto closeRoot = qScopeGuard([rootFd] { ::close(rootFd); });
    for (const QString &station : stations) {
        const TFolder stationFolder(rootFd, QFile::encodeName(station));
        if (stationFolder.Fd() < 0)
            continue;
        QStringList months;
        for (const QDate &day : {now.date().addDays(-2), now.date()}) {
            const QString month = QDir(Schedule::MonthFolder(folder, station, day)).dirName();
            if (!months.contains(month))
                months << month;
        }
        for (const QString &month : months) {
            const TFolder monthFolder(stationFolder.Fd(), QFile::encodeName(month));
            if (monthFolder.Fd() < 0)
                continue;
            const QDir dir(QDir(QDir(folder).filePath(station)).filePath(month));
            const QDir handle(monthFolder.Inside({}));
            // What a repair cut short by another power cut left beside the recording: the
            // recording itself was never touched, so the copy only takes room.
            const QString prefix = station + QLatin1Char('_');
            QStringList leftovers;
            for (const QString &glob : RecordingGlobs)
                leftovers << glob + RepairSuffix;
            for (const QString &name :
                 handle.entryList(leftovers, QDir::Files | QDir::Hidden | QDir::System)) {
                if (name.startsWith(prefix) && RegularFile(monthFolder.Fd(), name) &&
                    ::unlinkat(monthFolder.Fd(), QFile::encodeName(name).constData(), 0) == 0)
                    lines << QStringLiteral("Copia de una reparación interrumpida quitada: %1")
                                 .arg(dir.filePath(name));
            }
            for (const QString &name : StationRecordings(monthFolder.Inside({}), station)) {
                const qint64 named = NamedMs(station, name);
                if (named < from || named > now.toMSecsSinceEpoch() + 3600 * 1000)
                    continue;
                const QString path = dir.filePath(name);
                if (!RegularFile(monthFolder.Fd(), name))
                    continue; // a link, whatever it points to, is left as it is
                std::string detail;
                // A file not sealed yet is read whole before it is sealed as complete.
                const QByteArray sealedBefore = Seal::SealedHash(path);
                switch (RepairRecording(QFile::encodeName(monthFolder.Inside(name)).toStdString(),
                                        &detail, true, sealedBefore.isEmpty())) {
                case TRepairResult::Complete:
                    if (sealedBefore.isEmpty())
                        seal(path, QStringLiteral("sellada al iniciar: estaba completa sin sello"),
                             {});
                    break;
                case TRepairResult::Repaired:
                    lines << QStringLiteral("Grabación sin terminar completada: %1").arg(path);
                    seal(path, QStringLiteral("reparada al iniciar tras un corte"), sealedBefore);
                    break;
                case TRepairResult::Empty:
                    lines << QStringLiteral("Archivo sin audio quitado: %1").arg(path);
                    break;
                case TRepairResult::Busy:
                    break; // being written (this run's own files): not touched
                case TRepairResult::Failed:
                    lines << QStringLiteral("No se pudo completar %1 (%2); queda como estaba")
                                 .arg(path, QString::fromStdString(detail).replace(
                                                monthFolder.Inside({}), dir.path() + u'/'));
                    break;
                }
            }
        }
    }
    return lines;
}
