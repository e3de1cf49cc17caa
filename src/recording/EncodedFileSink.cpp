/*
 * Puts recordings on disk through the audio layer's encoders. With a shared writer, Write only
 * appends to the file's buffer and notes in FDue whether the writer should be woken, and Flush
 * wakes it once for the whole block. Without one, samples go through WmaEncodeWrite and Flush has
 * nothing to do.
 */
#include "FileSink.h"

#include "AudioLib.h"

#include <QFile>

#include <cerrno>

#include <unistd.h>

TEncodedFileSink::TEncodedFileSink() : FWriter(EncodeWriterStart()) {}

HENCODE TEncodedFileSink::Create(const QString &path, int rate, int channels, int bitrate,
                                 std::int64_t firstMs, bool *taken) {
    // A recording of another kind under the same name (a deck switched formats within the
    // second) takes it as well: the two would tell the same moment.
    const qsizetype dot = path.lastIndexOf(u'.');
    // For "x.wma" the part kept is "x.", to which each other format's extension is added.
    for (TRecordingFormat other : AllRecordingFormats)
        if (other != FFormat && dot > 0 &&
            QFile::exists(path.left(dot + 1) + QLatin1String(RecordingFormatExtension(other)))) {
            // Reported as taken, so that the engine tries the next copy letter instead of giving
            // up.
            if (taken)
                *taken = true;
            return 0;
        }
    const QByteArray name = QFile::encodeName(path);
    // Cleared first, so that an EEXIST left by an earlier call cannot pass for a taken name below.
    errno = 0;
    const HENCODE file =
        EncodeOpenFile(FFormat, DWORD(rate), DWORD(channels), ENCODE_NEW_FILE | ENCODE_SPAN,
                       DWORD(bitrate), name.constData(), firstMs, FWriter);
    if (taken)
        *taken = !file && (errno == EEXIST || QFile::exists(path));
    return file;
}

void TEncodedFileSink::Write(HENCODE file, const std::int16_t *samples, size_t count) {
    const DWORD bytes = DWORD(count * sizeof(std::int16_t));
    // The append stands before FDue in the condition, so it still runs when an earlier file of the
    // block has set the flag.
    if (FWriter)
        FDue = EncodeAppend(file, samples, bytes) || FDue;
    else
        WmaEncodeWrite(file, samples, bytes);
}

void TEncodedFileSink::Flush() {
    if (FDue)
        EncodeWriterSignal(*FWriter);
    FDue = false;
}

void TEncodedFileSink::SetSpan(HENCODE file, std::int64_t firstMs, std::int64_t samples) {
    WmaEncodeSetSpan(file, firstMs, samples);
}

bool TEncodedFileSink::Close(HENCODE file) {
    return WmaEncodeClose(file);
}

void TEncodedFileSink::Remove(const QString &path) {
    QFile::remove(path);
}

bool TEncodedFileSink::Rename(const QString &from, const QString &to) {
    // A hard link fails when the new name exists, so nothing is ever replaced.
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    // When the link fails the old name is untouched, and the engine can try another copy letter.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    ::unlink(a.constData());
    return true;
}

bool TEncodedFileSink::Failed(HENCODE file) const {
    return WmaEncodeFailed(file);
}

bool TEncodedFileSink::AudioOnDisk(HENCODE file) const {
    return WmaEncodeGetAudioBytes(file) > 0;
}

std::uint64_t TEncodedFileSink::OverflowBytes(HENCODE file) const {
    return WmaEncodeGetOverflow(file);
}
