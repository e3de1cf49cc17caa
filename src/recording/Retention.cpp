#include "Retention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The on-air time a name of this program tells for the station, invalid for any other name.
QDateTime NamedTime(const QString &station, const QString &name) {
    static const QRegularExpression pattern(
        QStringLiteral("^(.+)_([0-9]{8})_([0-9]{6})[b-z]?\\.wma$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch() || m.captured(1) != station)
        return {};
    return QDateTime::fromString(m.captured(2) + m.captured(3), QStringLiteral("yyyyMMddHHmmss"));
}

// A real folder (no link) whose real place is inside root.
bool InsideRoot(const QFileInfo &info, const QString &root) {
    return info.isDir() && !info.isSymLink() &&
           info.canonicalFilePath().startsWith(root + QLatin1Char('/'));
}

} // namespace

QString TRetentionPass::LogLine() const {
    QString line = QStringLiteral("Días a guardar: %1 archivos borrados, %2 MB liberados")
                       .arg(Deleted)
                       .arg(double(BytesFreed) / 1e6, 0, 'f', 1);
    line += Oldest.isEmpty() ? QStringLiteral("; no queda ninguna grabación")
                             : QStringLiteral("; la más antigua que queda: %1").arg(Oldest);
    for (const QString &skipped : Skipped)
        line += QStringLiteral("; ") + skipped;
    return line;
}

TRetentionPass PurgeExpired(const QString &folder, const QStringList &stations, int days,
                            const QDateTime &now, const QSet<QString> &open) {
    TRetentionPass pass;
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (days <= 0 || root.isEmpty())
        return pass;
    const QDateTime limit = now.addDays(-days);
    static const QRegularExpression monthName(QStringLiteral("^[0-9]{4} [0-9]{2}$"));
    QDateTime oldest;
    for (const QString &station : stations) {
        const QFileInfo stationDir(QDir(root).filePath(station));
        if (station.isEmpty() || !InsideRoot(stationDir, root))
            continue;
        const QDir stationFolder(stationDir.filePath());
        for (const QFileInfo &month :
             stationFolder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!monthName.match(month.fileName()).hasMatch() || !InsideRoot(month, root))
                continue;
            const QDir monthFolder(month.filePath());
            const int before = pass.Deleted;
            for (const QFileInfo &file : monthFolder.entryInfoList(QDir::Files | QDir::System)) {
                const QDateTime named = NamedTime(station, file.fileName());
                if (!named.isValid() || file.isSymLink() || !file.isFile())
                    continue;
                if (named >= limit || open.contains(file.absoluteFilePath())) {
                    if (!oldest.isValid() || named < oldest) {
                        oldest = named;
                        pass.Oldest = file.fileName();
                    }
                    continue;
                }
                const qint64 size = file.size();
                QFile doomed(file.absoluteFilePath());
                if (doomed.remove()) {
                    ++pass.Deleted;
                    pass.BytesFreed += size;
                } else {
                    pass.Skipped << QStringLiteral("no se pudo borrar %1 (%2)")
                                        .arg(file.absoluteFilePath(), doomed.errorString());
                    if (!oldest.isValid() || named < oldest) {
                        oldest = named;
                        pass.Oldest = file.fileName();
                    }
                }
            }
            // A month folder this pass left empty goes too; one with anything else in it stays.
            if (pass.Deleted > before &&
                monthFolder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                    QDir::System))
                stationFolder.rmdir(month.fileName());
        }
    }
    return pass;
}
