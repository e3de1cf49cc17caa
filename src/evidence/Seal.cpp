/*
 * Seals a recording by adding its SHA-256 to its day's manifest and signing that manifest again.
 * SealRecording flushes the recording to disk, hashes it, locks the manifest, appends the lines
 * and replaces the signature, in that order; on failure it puts the manifest back to its former
 * length before throwing. A new manifest starts with a hash of the station's previous one, which
 * PreviousManifest finds by name in the sibling month folders. ManifestFor ties everything
 * together: sealing and looking up a hash both derive the manifest's path from the recording's
 * name alone.
 */
#include "Seal.h"

#include "RegularFile.h"
#include "SigningKey.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first group is greedy, so a station may hold underscores: "Radio_Uno_20260517_100000b.wma"
// gives "Radio_Uno" and "20260517".
const QRegularExpression &RecordingName() {
    static const QRegularExpression pattern(
        QStringLiteral("^(.+)_([0-9]{8})_[0-9]{6}[b-z]?\\.[A-Za-z0-9]+$"));
    return pattern;
}

[[noreturn]] void Fail(const QString &text) {
    throw std::runtime_error(text.toStdString());
}

// The station's manifests before this one, newest last.
QString PreviousManifest(const QString &manifest) {
    const QFileInfo info(manifest);
    const QString name = info.fileName();
    // sizeof counts the closing null, hence the + 1: 16 characters go, and "Radio_20260517.sha256"
    // leaves "Radio".
    const QString station = name.left(name.size() - int(sizeof "_aaaammdd.sha256") + 1);
    // Escaped, since a station's name may hold characters that mean something in a pattern.
    // Anchored at both ends, so that "Radio" does not pick up the manifests of "Radio_Uno".
    const QRegularExpression own(
        QStringLiteral("^%1_[0-9]{8}\\.sha256$").arg(QRegularExpression::escape(station)));
    // The manifest lies in a month folder ("2026 05"), so the station's folder is one level up.
    const QDir stationDir(info.dir().absolutePath() + QStringLiteral("/.."));
    QString best;
    // Names of one station differ only in the date, year first, so comparing them as text compares
    // their days. Days without a manifest are passed over, however many there are.
    for (const QString &month :
         stationDir.entryList({QStringLiteral("[0-9][0-9][0-9][0-9] [0-9][0-9]")}, QDir::Dirs))
        for (const QString &other : QDir(stationDir.filePath(month)).entryList(QDir::Files))
            if (own.match(other).hasMatch() && other < name &&
                (best.isEmpty() || other > QFileInfo(best).fileName()))
                best = stationDir.filePath(month + u'/' + other);
    return best;
}

// At most 64 MiB; empty both for an empty file and for one that cannot be opened.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(64 << 20) : QByteArray();
}

} // namespace

namespace Seal {

QString ManifestFor(const QString &recordingPath) {
    const QFileInfo info(recordingPath);
    const QRegularExpressionMatch m = RecordingName().match(info.fileName());
    if (!m.hasMatch())
        return {};
    return info.dir().filePath(m.captured(1) + u'_' + m.captured(2) + QStringLiteral(".sha256"));
}

QByteArray Sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Hashes through one 1 MiB buffer, whatever the size of the file. A read error, a digest error and
// a cancel from progress all give an empty result, never the hash of a part.
QByteArray FileSha256(const QString &path, const std::function<bool(qint64)> &progress,
                      QString *why) {
    QFile f;
    if (!RegularFile::Open(path, f, why))
        return {};
    // OpenSSL's digest: the processor's SHA instructions where it has them.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(),
                                                                       EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 n = f.read(buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (EVP_DigestUpdate(hash.get(), buffer.constData(), size_t(n)) != 1)
            return {};
        done += n;
        if (progress && !progress(done))
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

void SealRecording(const QString &recordingPath, const QString &spanText, const QString &note,
                   const TSigningKey &key) {
    const QString manifest = ManifestFor(recordingPath);
    if (manifest.isEmpty())
        Fail(QStringLiteral("%1 no tiene nombre de grabación: no se sella.").arg(recordingPath));
    // What is sealed is what the disk holds: a power cut after the seal must not leave the
    // file's last writes (a header rewritten at its completion) behind it.
    {
        // fsync acts on the file, not on the descriptor's own writes, so a read-only one serves to
        // push out what another writer left.
        QFile recording;
        if (!RegularFile::Open(recordingPath, recording) || ::fsync(recording.handle()) != 0)
            Fail(QStringLiteral("No se puede asegurar %1 en el disco para sellarla.")
                     .arg(recordingPath));
    }
    const QByteArray hash = FileSha256(recordingPath);
    if (hash.isEmpty())
        Fail(QStringLiteral("No se puede leer %1 para sellarla.").arg(recordingPath));
    // One writer at a time per manifest (two decks may close files of one day at once).
    // A manifest that a failed first seal removed while this one waited for it is made again.
    const QByteArray path = QFile::encodeName(manifest);
    // flock may wait for another writer that then removes the file; st_nlink is 0 in that case and
    // the descriptor leads to a file with no name. Writing there would lose the line, so the path
    // is opened again, up to three times.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat info {};
        if (fd >= 0 &&
            (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        Fail(QStringLiteral("No se puede abrir %1 para sellar.").arg(manifest));
    // Read under the lock. It is both where this seal's lines begin and the length to go back to
    // if anything fails; 0 means a new manifest, which needs its chain line first.
    const off_t length = ::lseek(fd, 0, SEEK_END);
    QByteArray lines;
    if (length == 0) {
        const QString previous = PreviousManifest(manifest);
        if (previous.isEmpty()) {
            lines = "# anterior: ninguno\n";
        } else {
            const QByteArray before = ReadAll(previous);
            const qsizetype count = before.count('\n');
            // Only whole lines are hashed, and their count is written down so that a later check
            // can take the same lines. With 6 line breaks in the previous manifest, the hash
            // covers its first 6 lines even after a repair adds more.
            lines = "# anterior: " + Sha256(before.left(before.lastIndexOf('\n') + 1)) + ' ' +
                    QFileInfo(previous).fileName().toUtf8() + ' ' + QByteArray::number(count) +
                    '\n';
        }
    }
    const QString name = QFileInfo(recordingPath).fileName();
    QString comment = name + QStringLiteral(": ") + spanText;
    if (!note.isEmpty())
        comment += QStringLiteral("; ") + note;
    // A line break in the span or note would end the comment early and leave its rest as a line of
    // its own, without the "#".
    comment.replace(u'\n', u' ');
    lines += hash + "  " + name.toUtf8() + "\n# " + comment.toUtf8() + '\n';
    const QString signaturePath = manifest + QStringLiteral(".minisig");
    const QString temporary = signaturePath + QStringLiteral(".tmp");
    bool ok = length >= 0 && ::write(fd, lines.constData(), size_t(lines.size())) == lines.size() &&
              ::fsync(fd) == 0;
    if (ok) {
        // The signature covers the whole manifest, earlier lines included, so it is read back
        // after the append.
        const QByteArray content = ReadAll(manifest);
        const QByteArray signature = key.Sign(content, QStringLiteral("timestamp:%1\tfile:%2")
                                                           .arg(QDateTime::currentSecsSinceEpoch())
                                                           .arg(QFileInfo(manifest).fileName()));
        // Written beside the old signature and renamed over it, so a reader finds the old one or
        // the new one, never a part.
        QFile tmp(temporary);
        ok = tmp.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
             tmp.write(signature) == signature.size() && tmp.flush() && ::fsync(tmp.handle()) == 0;
        tmp.close();
        ok = ok && ::rename(QFile::encodeName(temporary).constData(),
                            QFile::encodeName(signaturePath).constData()) == 0;
    }
    if (!ok) {
        // A line stays only with its signature (a full disk takes either): the manifest goes
        // back to what its signature covers, whole lines only, and nothing half made stays.
        ::unlink(QFile::encodeName(temporary).constData());
        // Done while the lock is still held, so the next writer starts from the restored length. A
        // manifest created by this call is removed, which is what the st_nlink test above looks
        // for.
        if (length >= 0 && ::ftruncate(fd, length) == 0)
            ::fsync(fd);
        if (length == 0)
            ::unlink(path.constData());
    }
    ::close(fd);
    if (!ok)
        Fail(QStringLiteral("No se pudo escribir el sello de %1 en %2.").arg(name, manifest));
}

// Gives what the manifest says; it neither hashes the recording nor verifies the manifest's
// signature.
QByteArray SealedHash(const QString &recordingPath) {
    const QString manifest = ManifestFor(recordingPath);
    if (manifest.isEmpty())
        return {};
    const QByteArray name = QFileInfo(recordingPath).fileName().toUtf8();
    QFile f(manifest);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray found;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine(4096).trimmed();
        // 64 hexadecimal digits and two spaces put the name at 66. It must match whole, so "a.wma"
        // does not match a line for "a.wma.bak".
        if (line.size() > 66 && line.at(64) == ' ' && line.mid(66) == name)
            found = line.left(64); // the last line for it counts (a repair seals again)
    }
    return found;
}

} // namespace Seal
