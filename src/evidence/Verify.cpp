/*
 * Sorts what lies under a path into manifests, other checksum files and recordings by name, and
 * turns each disagreement into one line of a report. Manifests go first: each has its signature
 * checked and its files hashed, and leaves behind the files it lists, those it misses and its
 * place among its station's manifests. Missing() and Chains() work from that record, so they run
 * once the last manifest is in; the recordings come at the end and are looked up among the listed
 * files. CheckRecording() stands apart, comparing one file with its sealed hash and no more.
 */
#include "Verify.h"

#include "RegularFile.h"
#include "Seal.h"
#include "SigningKey.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The second capture is the date that Day() reads: "a_b_20240131.sha256" gives "a_b" and
// "20240131", as the greedy first part runs to the last underscore. A name like "x.mp3.sha256"
// does not match and is treated as a plain checksum file.
const QRegularExpression &ManifestName() {
    static const QRegularExpression pattern(QStringLiteral("^(.+)_([0-9]{8})\\.sha256$"));
    return pattern;
}
// The optional letter after the six digits lets "R_20240131_120000b.mp3" count as a recording too,
// and the extension may be in capitals.
const QRegularExpression &RecordingName() {
    static const QRegularExpression pattern(
        QStringLiteral("^.+_[0-9]{8}_[0-9]{6}[b-z]?\\.(wma|mp3|opus|flac)$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// A day's manifest holds a few hundred lines; a signature, a few lines.
constexpr qint64 kManifestMax = 16 << 20;
constexpr qint64 kSignatureMax = 4096;

// A recording under way: its writer holds its lock.
bool BeingWritten(const QString &path) {
    QFile file;
    // A file that cannot be opened counts as not being written, so VerifyPath() reports it as
    // unsealed instead of passing over it.
    if (!RegularFile::Open(path, file))
        return false;
    // LOCK_NB makes the call answer at once: a shared lock is refused while a writer holds an
    // exclusive one. A lock granted here is let go when the file closes on return.
    return ::flock(file.handle(), LOCK_SH | LOCK_NB) != 0;
}

// A manifest names files beside it by their names alone: anything else leads out of its folder.
bool InsideFolder(const QString &name) {
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// For messages: "R_20240131.sha256" becomes "2024-01-31". Eight digits that are no calendar date,
// as 20240231, give the file name instead, so that the message still points somewhere.
QString Day(const QString &manifest) {
    const QRegularExpressionMatch m = ManifestName().match(QFileInfo(manifest).fileName());
    const QDate d = QDate::fromString(m.captured(2), QStringLiteral("yyyyMMdd"));
    return d.isValid() ? d.toString(Qt::ISODate) : QFileInfo(manifest).fileName();
}

// Hash is the 64 hexadecimal digits as text, not 32 raw bytes. Name is as the line gave it, so it
// must pass InsideFolder() before a file of that name is opened.
struct TEntry {
    QByteArray Hash;
    QString Name;
};

// "<hash>  <name>" lines; comments apart. A line that a later one for the same file replaces
// (its comment says "reparada tras un corte: antes <hash>": a repair after a power cut had to
// change a file sealed already) is left out: the later line is the one checked.
QList<TEntry> Entries(const QByteArray &text) {
    static const QRegularExpression repaired(
        QStringLiteral("reparada tras un corte: antes ([0-9a-f]{64})$"));
    QList<TEntry> entries;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith('#')) {
            const QRegularExpressionMatch m = repaired.match(QString::fromUtf8(line));
            // The comment stands right under the replacing line, so the last entry is the new one
            // and the search starts at the one before it. With A/h1, B/h2, A/h3 and then "antes
            // h1", i goes from 1 to 0, A/h1 is removed, and B/h2 and A/h3 stay. With a single
            // entry i starts at -1 and nothing is removed.
            if (m.hasMatch() && !entries.isEmpty()) {
                const QString name = entries.last().Name;
                const QByteArray before = m.captured(1).toLatin1();
                for (qsizetype i = entries.size() - 2; i >= 0; --i)
                    if (entries.at(i).Name == name && entries.at(i).Hash == before) {
                        entries.removeAt(i);
                        break;
                    }
            }
            continue;
        }
        // 64 digits, two separators and one character of name make 67. The empty piece that
        // split() leaves after the last newline is passed over here.
        if (line.size() < 67 || line.at(64) != ' ')
            continue;
        // The checksum tools write two spaces, or a space and an asterisk for binary mode, so the
        // name starts at 66; after a single space it starts at 65.
        const qsizetype skip = line.at(65) == ' ' || line.at(65) == '*' ? 66 : 65;
        // Lower case, because the repair pattern above captures lower-case digits and the hashes
        // are compared as text.
        entries << TEntry{line.left(64).toLower(), QString::fromUtf8(line.mid(skip))};
    }
    return entries;
}

// The state of one run. The key is held by reference and must outlive the checker; the progress
// function is copied.
class TChecker {
public:
    TChecker(const TSigningKey &key, const std::function<void(const QString &)> &progress)
        : FKey(key), FProgress(progress) {
        FClock.start();
    }
    TVerifyReport Report;
    QSet<QString> Listed; // recordings a manifest names

    // Called after each file, it speaks only when more than two seconds have passed since the last
    // message or since construction, so a short run reports nothing.
    void Tick(int done, int total) {
        if (FProgress && FClock.elapsed() > 2000) {
            FClock.restart();
            FProgress(QStringLiteral("Verificando: %1 de %2 archivos…").arg(done).arg(total));
        }
    }

    void Manifest(const QString &path) {
        ++Report.Manifests;
        QString why;
        const QByteArray text = RegularFile::Read(path, kManifestMax, &why);
        // An empty text with no reason is an empty manifest and goes on; with a reason, it could
        // not be read. Returning here leaves it out of FManifests, so Missing() and Chains() do
        // not go through it, though Chains() may still find its name on the disk.
        if (text.isEmpty() && !why.isEmpty()) {
            Report.Problems << QStringLiteral("MANIFIESTO ILEGIBLE: %1 (%2)").arg(path, why);
            return;
        }
        QString unsigned_;
        const QByteArray signature =
            RegularFile::Read(path + QStringLiteral(".minisig"), kSignatureMax, &unsigned_);
        // A missing or wrong signature does not end the check: the hashes below are still
        // compared, so one run shows everything that is amiss. An absent signature is told from an
        // unreadable one by the text "no existe", which must stay the same as RegularFile's.
        if (signature.isEmpty())
            Report.Problems
                << (unsigned_.isEmpty() || unsigned_ == QLatin1String("no existe")
                        ? QStringLiteral("SIN FIRMA: %1").arg(path)
                        : QStringLiteral("SIN FIRMA: %1 (la firma %2)").arg(path, unsigned_));
        else if (!FKey.Verify(text, signature, &why))
            Report.Problems << QStringLiteral("FIRMA NO VÁLIDA: %1 (%2)").arg(path, why);
        const QDir dir = QFileInfo(path).dir();
        for (const TEntry &e : Entries(text)) {
            if (!InsideFolder(e.Name)) {
                Report.Problems << QStringLiteral("FUERA DEL ÁRBOL: %1 (la nombra %2)")
                                       .arg(e.Name, QFileInfo(path).fileName());
                continue;
            }
            const QString file = dir.filePath(e.Name);
            // Listed before its hash is known, so that an altered recording is reported as
            // ALTERADA alone and not as SIN SELLAR as well.
            Listed.insert(QFileInfo(file).absoluteFilePath());
            // exists() follows links, so a dangling link would look like a file that is gone; the
            // isSymLink() test sends it on to the hash instead of to FMissing.
            if (!QFileInfo(file).isSymLink() && !QFileInfo::exists(file)) {
                // Retention removes recordings before their manifest: a missing one counts only
                // while a later recording of the day, or an older day's, is still there (see
                // Missing()).
                FMissing[path] << file;
                continue;
            }
            QString unreadable;
            const QByteArray hash = Seal::FileSha256(file, {}, &unreadable);
            if (hash.isEmpty())
                Report.Problems << QStringLiteral("ALTERADA: %1 (%2; la nombra %3)")
                                       .arg(file, unreadable, QFileInfo(path).fileName());
            else if (hash != e.Hash)
                Report.Problems << QStringLiteral("ALTERADA: %1 (su huella no es la de %2)")
                                       .arg(file, QFileInfo(path).fileName());
        }
        // The station is the folder above the manifest's own: "/g/R/2024-01/R_20240131.sha256"
        // goes under "/g/R". The canonical form gives one key to a station reached by different
        // paths.
        FManifests[QFileInfo(dir.absolutePath() + QStringLiteral("/..")).canonicalFilePath()]
            << path;
    }

    // A file that a manifest names and that is gone: a problem unless retention took it.
    // Retention takes the oldest days first, whole: so nothing may remain of that day, nor of
    // any older day of the station.
    void Missing() {
        // Reads the manifest again and asks whether even one of the files it names is still on the
        // disk.
        auto anyLeft = [](const QString &manifest) {
            const QList<TEntry> entries = Entries(RegularFile::Read(manifest, kManifestMax));
            return std::any_of(entries.begin(), entries.end(), [&](const TEntry &e) {
                return InsideFolder(e.Name) &&
                       QFileInfo::exists(QFileInfo(manifest).dir().filePath(e.Name));
            });
        };
        // Say days 01, 02 and 03 have manifests. If all of 01 is gone, retention explains it and
        // nothing is reported; if a file of 02 is gone while one of 01 remains, it is a problem.
        // Only manifests gone through in this run count as older days.
        for (auto it = FMissing.begin(); it != FMissing.end(); ++it) {
            // Built just as Manifest() builds its key; a different form would find no older days.
            const QString station =
                QFileInfo(QFileInfo(it.key()).absolutePath() + QStringLiteral("/.."))
                    .canonicalFilePath();
            const QString day = QFileInfo(it.key()).fileName();
            bool olderKept = false;
            // Comparing file names compares dates, as the year comes first and a station's
            // manifests share the same start.
            for (const QString &other : FManifests.value(station))
                if (QFileInfo(other).fileName() < day && anyLeft(other))
                    olderKept = true;
            if (olderKept || anyLeft(it.key()))
                for (const QString &file : it.value())
                    Report.Problems << QStringLiteral("FALTA: %1 (la nombra %2)")
                                           .arg(file, QFileInfo(it.key()).fileName());
        }
    }

    // Each station's manifests, in order: each names the one before it, unchanged.
    void Chains() {
        for (auto it = FManifests.begin(); it != FManifests.end(); ++it) {
            // They were added in the order the folder was walked, which is no particular one;
            // sorting puts the problems in order of date.
            QStringList manifests = it.value();
            std::sort(manifests.begin(), manifests.end(), [](const QString &a, const QString &b) {
                return QFileInfo(a).fileName() < QFileInfo(b).fileName();
            });
            // The chain as kept: every manifest of the station, not only those under the path.
            QMap<QString, QString> all; // name → path
            const QDir station(it.key());
            for (const QString &month : station.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                for (const QString &name :
                     QDir(station.filePath(month))
                         .entryList({QStringLiteral("*.sha256")}, QDir::Files))
                    if (ManifestName().match(name).hasMatch())
                        all.insert(name, station.filePath(month + u'/' + name));
            for (const QString &path : manifests)
                Chain(path, all);
        }
    }

private:
    // The first line is "# anterior: <hash> <name> <lines>", or "# anterior: ninguno" for a
    // station's first manifest. The tests go from the line's form to the name's place in the order
    // and end with the hash; the first one to fail is the only one reported.
    void Chain(const QString &path, const QMap<QString, QString> &all) {
        const QByteArray text = RegularFile::Read(path, kManifestMax);
        const QByteArray first = text.left(text.indexOf('\n'));
        const QString name = QFileInfo(path).fileName();
        auto broken = [&](const QString &why) {
            Report.Problems
                << QStringLiteral("CADENA ROTA en %1 (%2): %3").arg(Day(path), name, why);
        };
        if (!first.startsWith("# anterior: ")) {
            broken(QStringLiteral("el manifiesto no nombra al anterior"));
            return;
        }
        // "# anterior: " is 12 characters long, so what remains is the hash, the name and the
        // number of lines.
        const QList<QByteArray> f = first.mid(12).split(' ');
        // The one that should come before it: the newest of the station's older manifests.
        const auto here = all.find(name);
        // False for the oldest manifest kept, and also for one that is not in a folder directly
        // under its station; before is then empty.
        const bool hasOlder = here != all.end() && here != all.begin();
        const QString before = hasOlder ? std::prev(here).key() : QString();
        if (f.size() == 1 && f.at(0) == "ninguno") {
            if (hasOlder)
                broken(QStringLiteral("dice no tener anterior, y está %1").arg(before));
            return;
        }
        if (f.size() != 3) {
            broken(QStringLiteral("la línea del anterior no se entiende"));
            return;
        }
        const QString named = QString::fromUtf8(f.at(1));
        const qsizetype lines = f.at(2).toLongLong();
        if (!all.contains(named)) {
            // The oldest kept: its predecessor went with retention. Otherwise a day is missing.
            if (hasOlder)
                broken(QStringLiteral("falta %1, que estaba antes").arg(named));
            return;
        }
        // With days 29, 30 and 31 kept, 31 must name 30; naming 29 would mean that 30 came in
        // between. A manifest that names itself or a later one fails here too.
        if (named != before) {
            broken(QStringLiteral("nombra a %1, pero antes está %2").arg(named, before));
            return;
        }
        const QByteArray previous = RegularFile::Read(all.value(named), kManifestMax);
        qsizetype end = 0;
        // Finds where the first lines of the predecessor end, since the hash covers only those:
        // lines added later leave the chain whole, and a change in the counted ones breaks it. For
        // 2 lines of "a\nbb\nccc\n" end goes to 2 and then 5, and "a\nbb\n" is hashed. Fewer lines
        // than counted give -1, which is also a break.
        for (qsizetype n = 0; n < lines; ++n) {
            const qsizetype newline = previous.indexOf('\n', end);
            if (newline < 0) {
                end = -1;
                break;
            }
            end = newline + 1;
        }
        if (end < 0 || Seal::Sha256(previous.left(end)) != f.at(0))
            broken(QStringLiteral("%1 fue cambiado después").arg(named));
    }

    const TSigningKey &FKey;
    std::function<void(const QString &)> FProgress;
    QElapsedTimer FClock;
    // Manifest path → the files it names that are gone, held back until Missing() can judge them.
    QHash<QString, QStringList> FMissing;
    QHash<QString, QStringList> FManifests; // station folder → its manifests looked at
};

} // namespace

QString TVerifyReport::Summary() const {
    // Each arg() fills the lowest number still open, so the calls must keep the order of the
    // markers.
    return QStringLiteral("Grabaciones revisadas: %1 (selladas: %2); manifiestos: %3; otras sumas: "
                          "%4. %5")
        .arg(Recordings)
        .arg(Sealed)
        .arg(Manifests)
        .arg(Others)
        .arg(Problems.isEmpty() ? QStringLiteral("Todo coincide.")
                                : QStringLiteral("Problemas: %1.").arg(Problems.size()));
}

TVerifyReport VerifyPath(const QString &path, const TSigningKey &key,
                         const std::function<void(const QString &)> &progress) {
    TChecker checker(key, progress);
    QStringList manifests, sums, recordings;
    const QFileInfo target(path);
    // The manifest pattern goes first because a manifest also ends in ".sha256". A name that fits
    // none of the three is ignored; signatures are read along with their manifests.
    auto sort = [&](const QString &file) {
        const QString name = QFileInfo(file).fileName();
        if (ManifestName().match(name).hasMatch())
            manifests << file;
        else if (name.endsWith(QLatin1String(".sha256")))
            sums << file;
        else if (RecordingName().match(name).hasMatch())
            recordings << file;
    };
    if (target.isDir()) {
        // Links to folders are not entered, so a link back up the tree cannot make the walk
        // endless.
        QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            sort(it.next());
    } else if (target.exists() && !target.isFile()) {
        checker.Report.Problems << QStringLiteral("No hay nada que verificar en %1 (no es una "
                                                  "carpeta ni un archivo normal)")
                                       .arg(path);
        return checker.Report;
    } else if (target.exists()) {
        sort(path);
        // A recording alone: its day's manifest says what it should be.
        if (!recordings.isEmpty() && QFileInfo::exists(Seal::ManifestFor(path)))
            manifests << Seal::ManifestFor(path);
    } else {
        checker.Report.Problems << QStringLiteral("NO EXISTE: %1").arg(path);
        return checker.Report;
    }
    const int total = int(manifests.size() + sums.size() + recordings.size());
    // A recording disk that is not mounted leaves an empty folder: that is never all well.
    if (total == 0) {
        checker.Report.Problems
            << QStringLiteral("No hay nada que verificar en %1 (ninguna grabación, manifiesto ni "
                              "suma)")
                   .arg(path);
        return checker.Report;
    }
    int done = 0;
    for (const QString &m : manifests) {
        checker.Manifest(m);
        checker.Tick(++done, total);
    }
    // An older day may come late in the walk, so Missing() has to wait until every manifest has
    // been through Manifest().
    checker.Missing();
    checker.Chains();
    // These sums have no signature, chain or retention: a file that is gone is a problem at once.
    for (const QString &s : sums) {
        ++checker.Report.Others;
        const QDir dir = QFileInfo(s).dir();
        for (const TEntry &e : Entries(RegularFile::Read(s, kManifestMax))) {
            const QString file = dir.filePath(e.Name);
            QString unreadable;
            // Tested first, so that a name leading out of the folder is never looked up or hashed.
            if (!InsideFolder(e.Name))
                checker.Report.Problems
                    << QStringLiteral("FUERA DEL ÁRBOL: %1 (la nombra %2)").arg(e.Name, s);
            else if (!QFileInfo(file).isSymLink() && !QFileInfo::exists(file))
                checker.Report.Problems << QStringLiteral("FALTA: %1 (la nombra %2)").arg(file, s);
            else if (const QByteArray hash = Seal::FileSha256(file, {}, &unreadable);
                     hash.isEmpty())
                checker.Report.Problems
                    << QStringLiteral("ALTERADA: %1 (%2; la nombra %3)").arg(file, unreadable, s);
            else if (hash != e.Hash)
                checker.Report.Problems
                    << QStringLiteral("ALTERADA: %1 (su huella no es la de %2)").arg(file, s);
        }
        checker.Tick(++done, total);
    }
    for (const QString &r : recordings) {
        ++checker.Report.Recordings;
        if (checker.Listed.contains(QFileInfo(r).absoluteFilePath()))
            ++checker.Report.Sealed;
        else if (!BeingWritten(r))
            checker.Report.Problems << QStringLiteral("SIN SELLAR: %1").arg(r);
        checker.Tick(++done, total);
    }
    return checker.Report;
}

TSealState CheckRecording(const QString &recordingPath) {
    const QByteArray sealed = Seal::SealedHash(recordingPath);
    if (sealed.isEmpty())
        return TSealState::Unsealed;
    // An unreadable file gives an empty hash, which differs from the sealed one, and so shows as
    // Altered.
    return Seal::FileSha256(recordingPath) == sealed ? TSealState::Sealed : TSealState::Altered;
}
