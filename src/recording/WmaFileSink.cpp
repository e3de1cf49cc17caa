/*
 * Writes recordings through the WMA encoder functions and handles their files on disk. Create
 * gives the handle that the writing, span, status and closing calls take, while Remove and Rename
 * work on paths alone.
 */
#include "FileSink.h"

#include "AudioLib.h"

#include <QFile>

#include <cerrno>

#include <unistd.h>

HENCODE TWmaFileSink::Create(const QString &path, int rate, int channels, int bitrate,
                             std::int64_t firstMs, bool *taken) {
    const QByteArray name = QFile::encodeName(path);
    // Cleared first, so that an EEXIST left by an earlier call is not taken for this one's.
    errno = 0;
    const HENCODE file =
        WmaEncodeOpenFile(DWORD(rate), DWORD(channels), ENCODE_NEW_FILE | ENCODE_SPAN,
                          DWORD(bitrate), name.constData(), firstMs);
    // Tells a name already in use from other failures, which lets the caller try another name;
    // taken may be null.
    if (taken)
        *taken = !file && (errno == EEXIST || QFile::exists(path));
    return file;
}

void TWmaFileSink::Write(HENCODE file, const std::int16_t *samples, size_t count) {
    // The encoder takes a length in bytes: 1000 samples are 2000 bytes.
    WmaEncodeWrite(file, samples, DWORD(count * sizeof(std::int16_t)));
}

void TWmaFileSink::SetSpan(HENCODE file, std::int64_t firstMs, std::int64_t samples) {
    WmaEncodeSetSpan(file, firstMs, samples);
}

bool TWmaFileSink::Close(HENCODE file) {
    return WmaEncodeClose(file);
}

void TWmaFileSink::Remove(const QString &path) {
    QFile::remove(path);
}

bool TWmaFileSink::Rename(const QString &from, const QString &to) {
    // A hard link fails when the new name exists, so nothing is ever replaced.
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    // Both names must lie on the same file system, as a hard link cannot cross to another. The old
    // name goes only after the new one exists, so the recording has a name at every moment.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    ::unlink(a.constData());
    return true;
}

bool TWmaFileSink::Failed(HENCODE file) const {
    return WmaEncodeFailed(file);
}

bool TWmaFileSink::AudioOnDisk(HENCODE file) const {
    return WmaEncodeGetAudioBytes(file) > 0;
}

std::uint64_t TWmaFileSink::OverflowBytes(HENCODE file) const {
    return WmaEncodeGetOverflow(file);
}
