#include "Retention.h"
#include "RecordingNames.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open descriptor, closed when it goes.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    TFd(TFd &&other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TFd &operator=(TFd &&other) noexcept {
        std::swap(FFd, other.FFd);
        return *this;
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }

private:
    int FFd;
};

// A folder inside parent, opened without following a link in its place.
TFd OpenFolder(int parent, const QString &name) {
    return TFd(::openat(parent, QFile::encodeName(name).constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names a folder holds, read through its handle (which stays open for the caller).
QStringList Entries(int folder) {
    QStringList names;
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return names;
    DIR *dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// The on-air time a name of this program tells for the station, invalid for any other name.
QDateTime NamedTime(const QString &station, const QString &name) {
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{8})_([0-9]{6})[b-z]?\\." GV_RECORDING_EXTENSIONS "$"));
    if (!name.startsWith(station + QLatin1Char('_')))
        return {};
    const QRegularExpressionMatch m = pattern.match(name.mid(station.size() + 1));
    if (!m.hasMatch())
        return {};
    return QDateTime::fromString(m.captured(1) + m.captured(2), QStringLiteral("yyyyMMddHHmmss"));
}

struct TRecording {
    QDateTime Named;
    size_t Month; // index of its month folder's handle
    QString Name;
    QString Path; // as the open set names it
    qint64 Size = 0;
    bool Open = false;
};

// A manifest whose recordings are all gone, with its signature.
void RemoveSpentManifests(int monthFd, const QString &station) {
    const QRegularExpression own(
        QStringLiteral("^%1_[0-9]{8}\\.sha256$").arg(QRegularExpression::escape(station)));
    for (const QString &name : Entries(monthFd)) {
        if (!own.match(name).hasMatch())
            continue;
        const int fd = ::openat(monthFd, QFile::encodeName(name).constData(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        QByteArray text;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (16 << 20);)
            text.append(buffer, n);
        ::close(fd);
        bool anyLeft = false;
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith('#') || line.size() < 67 || line.at(64) != ' ')
                continue;
            struct stat st {};
            anyLeft = anyLeft ||
                      ::fstatat(monthFd, line.mid(66).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (anyLeft)
            continue;
        ::unlinkat(monthFd, QFile::encodeName(name).constData(), 0);
        ::unlinkat(monthFd, QFile::encodeName(name + QStringLiteral(".minisig")).constData(), 0);
    }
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
    // The recording folder itself may be a link (a mount moved elsewhere): it is the one path
    // the operator chose. Below it, nothing is followed.
    const TFd rootFd(
        ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.Valid())
        return pass;
    const QDateTime limit = now.addDays(-days);
    static const QRegularExpression monthName(QStringLiteral("^[0-9]{4} [0-9]{2}$"));
    QDateTime oldest;
    auto keep = [&](const TRecording &r) {
        if (!oldest.isValid() || r.Named < oldest) {
            oldest = r.Named;
            pass.Oldest = r.Name;
        }
    };
    for (const QString &station : stations) {
        if (station.isEmpty() || station.contains(u'/') || station == QLatin1String(".") ||
            station == QLatin1String(".."))
            continue;
        const TFd stationFd = OpenFolder(rootFd.Get(), station);
        if (!stationFd.Valid())
            continue;
        std::vector<TFd> months;
        QStringList monthNames;
        std::vector<TRecording> recordings;
        for (const QString &month : Entries(stationFd.Get())) {
            if (!monthName.match(month).hasMatch())
                continue;
            TFd monthFd = OpenFolder(stationFd.Get(), month);
            if (!monthFd.Valid())
                continue;
            for (const QString &name : Entries(monthFd.Get())) {
                TRecording r;
                r.Named = NamedTime(station, name);
                struct stat st {};
                if (!r.Named.isValid() ||
                    ::fstatat(monthFd.Get(), QFile::encodeName(name).constData(), &st,
                              AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(st.st_mode))
                    continue;
                r.Month = months.size();
                r.Name = name;
                r.Path = root + u'/' + station + u'/' + month + u'/' + name;
                r.Size = qint64(st.st_size);
                r.Open = open.contains(r.Path);
                recordings.push_back(std::move(r));
            }
            months.push_back(std::move(monthFd));
            monthNames << month;
        }
        // The calendar days that hold recordings, oldest first: a recording goes only while
        // at least days later ones are kept, so no clock can empty the archive.
        std::vector<QDate> held;
        for (const TRecording &r : recordings) {
            held.push_back(r.Named.date());
            if (!r.Open && (!pass.Newest.isValid() || r.Named > pass.Newest))
                pass.Newest = r.Named;
        }
        std::sort(held.begin(), held.end());
        held.erase(std::unique(held.begin(), held.end()), held.end());
        std::vector<bool> emptied(months.size(), false);
        for (const TRecording &r : recordings) {
            const auto later =
                held.end() - std::upper_bound(held.begin(), held.end(), r.Named.date());
            if (r.Named >= limit || r.Open || later < days) {
                keep(r);
                continue;
            }
            // unlinkat removes the entry itself: a link swapped in since is removed, never
            // followed, and a folder in its place is refused.
            if (::unlinkat(months[r.Month].Get(), QFile::encodeName(r.Name).constData(), 0) == 0) {
                ++pass.Deleted;
                pass.BytesFreed += r.Size;
                emptied[r.Month] = true;
            } else {
                pass.Skipped << QStringLiteral("no se pudo borrar %1 (%2)")
                                    .arg(r.Path, QString::fromLocal8Bit(std::strerror(errno)));
                keep(r);
            }
        }
        // A day's seal goes once every recording it lists is gone (the next day's still names
        // its hash); then a month folder this pass left empty goes too; one with anything else
        // in it stays (the removal of a folder that is not empty fails).
        for (size_t m = 0; m < months.size(); ++m)
            if (emptied[m])
                RemoveSpentManifests(months[m].Get(), station);
        for (size_t m = 0; m < months.size(); ++m)
            if (emptied[m])
                ::unlinkat(stationFd.Get(), QFile::encodeName(monthNames[qsizetype(m)]).constData(),
                           AT_REMOVEDIR);
    }
    pass.ClockAhead = pass.Newest.isValid() && pass.Newest < now.addDays(-1);
    return pass;
}
