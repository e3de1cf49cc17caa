/*
 * Turns a checked request into one audio file plus a ".sha256" file beside it. ExportRange refuses
 * a bad request first, lets a TTimelineReader join the recordings, and pumps blocks of samples
 * into one of two outputs: TWavOutput, which writes the file by hand, or TEncodedOutput, which
 * drives a TFileEncoder. Both outputs follow the same order: Open, Write until the range is done,
 * then Finish, or Abandon to remove a partial file. The text describing the range, its gaps and
 * its sources is built after the last read and stored by Finish. The hash comes last, because
 * Finish still changes the file.
 */
#include "Exporter.h"

#include "ActivityLog.h"
#include "AudioDecoder.h"
#include "FileEncoder.h"
#include "HeaderEdit.h"
#include "RecordingFormat.h"
#include "RecordingIndex.h"
#include "Seal.h"
#include "TimelineReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The longest range accepted, in seconds: 86400 passes and 86401 is refused.
constexpr qint64 kMaxSeconds = 24 * 3600;

// Least significant byte first, whatever the machine's own order: 44100 (0xAC44) becomes 44 AC 00
// 00. The length is passed explicitly because the bytes may be zero, which would otherwise end the
// string.
QByteArray Le32(quint32 v) {
    const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(bytes, 4);
}
// The 16-bit counterpart of Le32: 16 becomes 10 00.
QByteArray Le16(quint16 v) {
    const char bytes[2] = {char(v), char(v >> 8)};
    return QByteArray(bytes, 2);
}
// The low half goes first, so the eight bytes together are little-endian too.
QByteArray Le64(quint64 v) {
    return Le32(quint32(v)) + Le32(quint32(v >> 32));
}

// The output, written as it goes. WAV: a header with the final sizes (the length is known in
// advance) and an INFO list at the end, with what the export is and its gaps.
class TWavOutput {
public:
    // Creates the file and writes its header; frames must be the final length, since the data size
    // in the header is not touched again.
    bool Open(const QString &path, int rate, int channels, qint64 frames, QString &error) {
        const QByteArray name = QFile::encodeName(path);
        // O_EXCL makes the creation itself fail when the file exists, so one that appeared after
        // ExportRequestError looked is not overwritten.
        FFd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (FFd < 0) {
            error = QStringLiteral("No se puede crear %1: %2").arg(path, qt_error_string(errno));
            return false;
        }
        FPath = path;
        FChannels = channels;
        const QByteArray h = WavHeader(rate, channels, frames);
        // Remembered for Finish, which has to put the total size at another offset and in another
        // width for RF64.
        FRf64 = h.startsWith("RF64");
        return Put(h);
    }
    // The samples are interleaved 16-bit values, wrapped without copying for the duration of the
    // call: 65536 stereo frames are 262144 bytes.
    bool Write(const std::int16_t *samples, qint64 frames) {
        return Put(QByteArray::fromRawData(reinterpret_cast<const char *>(samples),
                                           qsizetype(frames * FChannels * 2)));
    }
    // Appends the INFO chunk, writes the total size into the header and closes the file. Once any
    // step has failed the later writes are skipped, but the descriptor is closed all the same.
    bool Finish(const QString &title, const QString &comment) {
        bool ok = Put(WavInfoChunk(title, comment));
        // Everything was written in sequence, so the current offset is the size of the file. The
        // container's size field leaves out its own first 8 bytes.
        const off_t size = ::lseek(FFd, 0, SEEK_CUR);
        // RF64 keeps its sizes in the ds64 chunk, 64 bits wide; RIFF's own are 32.
        const QByteArray riff = FRf64 ? Le64(quint64(size - 8)) : Le32(quint32(size - 8));
        // The RIFF size sits at byte 4. In RF64 the 64-bit one is at byte 20, after "RF64", the
        // 32-bit size, "WAVE", "ds64" and that chunk's length, 4 bytes each. pwrite changes it in
        // place without moving the file offset.
        ok = ok &&
             ::pwrite(FFd, riff.constData(), size_t(riff.size()), FRf64 ? 20 : 4) == riff.size();
        // Waits for the data to reach the storage, so that an error there makes the export fail
        // and is not lost after the close.
        ok = ok && ::fdatasync(FFd) == 0;
        // FFd is set to -1 before the result is known, so the destructor cannot close the same
        // descriptor twice.
        return ::close(std::exchange(FFd, -1)) == 0 && ok;
    }
    // Removes a file still being written. It does nothing after Finish, which keeps the completed
    // file, nor after a failed creation, so an existing file that made Open fail is not deleted.
    void Abandon() {
        if (FFd >= 0) {
            ::close(std::exchange(FFd, -1));
            QFile::remove(FPath);
        }
    }
    ~TWavOutput() { Abandon(); }

private:
    // Writes all the bytes or answers false; write may accept fewer than asked, so the loop goes
    // on from where it stopped.
    bool Put(const QByteArray &bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(FFd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // -1 while no file is open; Abandon relies on it.
    int FFd = -1;
    int FChannels = 1;
    bool FRf64 = false;
    QString FPath;
};

// WMA, MP3, Opus or FLAC: a file that states its span like the recordings, so that it too
// decodes to exactly the range from its first sample. Its header is written first and rewritten
// in place at the end, so the comment (the range and the gaps) keeps one length: padded, or cut
// with "…".
class TEncodedOutput {
public:
    // Room for the range, its gaps and its sources with their hashes.
    static constexpr qsizetype CommentLength = 8000;
    // Brings a comment to exactly CommentLength units, so that the final one fits the room the
    // first one reserved.
    std::string Fixed(QString text) const {
        // ASF keeps its texts in UTF-16, the others in UTF-8: the length kept is in their units.
        if (FFormat == TRecordingFormat::Wma) {
            // QString counts in UTF-16 units, the same as ASF: a text of 9000 is cut to 7999 plus
            // the one-unit ellipsis.
            if (text.size() > CommentLength)
                text = text.left(CommentLength - 1) + QChar(0x2026);
            return text.leftJustified(CommentLength, u' ').toStdString();
        }
        // The length is measured after the conversion, since an accented letter takes two bytes in
        // UTF-8.
        QByteArray bytes = text.toUtf8();
        if (bytes.size() > CommentLength) {
            const QByteArray ellipsis = QString(QChar(0x2026)).toUtf8();
            // The ellipsis takes 3 bytes, so the cut starts at 7997. It moves back while the byte
            // there is a continuation byte (10xxxxxx), so that a whole character ends just before
            // it.
            qsizetype cut = CommentLength - ellipsis.size();
            while (cut > 0 && (quint8(bytes.at(cut)) & 0xC0) == 0x80)
                --cut; // not inside a character
            bytes = bytes.left(cut) + ellipsis;
        }
        return bytes.leftJustified(CommentLength, ' ').toStdString();
    }
    // Picks a bit rate, creates the encoder with its tags and writes the lead-in where the format
    // needs one. On failure FEncoder stays null and error says why.
    bool Open(const QString &path, TRecordingFormat format, int rate, int channels, int bitrate,
              const QString &title, QString &error) {
        FChannels = channels;
        FFormat = format;
        // The recording's own bit rate where the encoder offers it, else the nearest below; 64
        // kb/s a channel when the recordings state none (Opus, FLAC).
        if (bitrate <= 0)
            bitrate = 64000 * channels;
        // A list of bit rates ended by a zero; null means that the format does not take this
        // sample rate and channel count.
        const DWORD *rates = RecordingFormatRates(format, DWORD(rate), DWORD(channels));
        if (!rates) {
            error = QStringLiteral("No se puede crear %1: %2 no admite %3 Hz")
                        .arg(path, QLatin1String(RecordingFormatKey(format)))
                        .arg(rate);
            return false;
        }
        // The highest rate that is not above the one wanted: of 64000, 96000 and 128000, a wish
        // for 100000 picks 96000.
        int chosen = 0;
        for (const DWORD *r = rates; *r; ++r)
            if (int(*r) <= std::max(bitrate, 1) && int(*r) > chosen)
                chosen = int(*r);
        // When every rate on offer is above the wish, the last of the list is taken.
        if (!chosen)
            for (const DWORD *r = rates; *r; ++r)
                chosen = int(*r);
        std::string why;
        // The comment starts as 8000 spaces. This reserves the room that Finish later fills, when
        // the gaps are known.
        FEncoder = TFileEncoder::Open(
            rate, channels, chosen, QFile::encodeName(path).toStdString(), &why, true, true,
            {{"title", title.toStdString()}, {"comment", Fixed({})}}, 0, format);
        if (!FEncoder) {
            error =
                QStringLiteral("No se puede crear %1: %2").arg(path, QString::fromStdString(why));
            return false;
        }
        FPath = path;
        FEncoder->WriteOnCallersThread(); // an export can wait for the encoder: no ring
        // The lead-in below is exactly one of the encoder's frames, so its size has to be read
        // first.
        FFrame = FEncoder->FrameSamples();
        if (NeedsLeadIn(format)) {
            const std::vector<std::int16_t> silence(size_t(FFrame * channels), 0);
            Write(silence.data(), FFrame); // the lead-in frame that the decoder drops
        }
        return true;
    }
    // Encodes on the calling thread; frames counts samples per channel.
    bool Write(const std::int16_t *samples, qint64 frames) {
        return FEncoder->EncodeNow(samples, size_t(frames));
    }
    // The span and the comment are handed over before Close, which is when the header takes its
    // final form.
    bool Finish(qint64 firstMs, qint64 frames, const QString &comment) {
        FEncoder->SetSpan(firstMs, frames);
        FEncoder->SetTag("comment", Fixed(comment));
        bool ok = FEncoder->Close();
        // With the encoder gone, Abandon and the destructor leave the finished file alone.
        FEncoder.reset();
        // ASF keeps the room its texts were given; FLAC and Opus give back what the comment
        // does not use (MP3's ID3 frame keeps its length).
        if (ok && (FFormat == TRecordingFormat::Flac || FFormat == TRecordingFormat::Opus))
            ok = TrimPaddedComment(QFile::encodeName(FPath).toStdString(),
                                   FFormat == TRecordingFormat::Opus);
        return ok;
    }
    // Closes the encoder before removing its file. Without an encoder, because none was opened or
    // Finish has run, nothing is deleted.
    void Abandon() {
        if (FEncoder) {
            FEncoder->Close();
            FEncoder.reset();
            QFile::remove(FPath);
        }
    }
    ~TEncodedOutput() { Abandon(); }

private:
    // Set from a successful Open until Finish or Abandon; Write and Finish need it.
    std::unique_ptr<TFileEncoder> FEncoder;
    QString FPath;
    int FChannels = 1;
    // Replaced in Open by the encoder's own frame size.
    int FFrame = 2048;
    TRecordingFormat FFormat = TRecordingFormat::Wma;
};

} // namespace

// Builds the list from two sub-chunks, each an id, a size and a text. An empty text still yields a
// sub-chunk, holding two zero bytes.
QByteArray WavInfoChunk(const QString &title, const QString &comment) {
    QByteArray info = "INFO";
    for (const auto &[id, text] : {std::pair{"INAM", title}, std::pair{"ICMT", comment}}) {
        // The text ends in a zero byte and is padded to an even size, as RIFF chunks are
        // word-aligned: "abc" takes 4 bytes, "abcd" takes 5 and is padded to 6. The size written
        // includes the padding.
        QByteArray value = text.toUtf8() + '\0';
        if (value.size() % 2)
            value += '\0';
        info += QByteArray(id) + Le32(quint32(value.size())) + value;
    }
    // The list's size covers "INFO" and the sub-chunks but not its own 8-byte head: with the title
    // "abc" and no comment it is 4 + 12 + 10 = 26.
    return "LIST" + Le32(quint32(info.size())) + info;
}

QByteArray Id3Tag(const QString &title, const QString &comment) {
    // ID3v2.4 in UTF-8: sizes as four 7-bit bytes.
    const auto syncsafe = [](quint32 n) {
        // Seven bits go in each byte, the highest first, so no size byte has its top bit set: 300
        // is 2 * 128 + 44 and becomes 00 00 02 2C.
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char((n >> (7 * (3 - i))) & 0x7f);
        return bytes;
    };
    // A frame is its id, the size of its content alone, two flag bytes left at zero, and the
    // content.
    const auto frame = [&](const char *id, const QByteArray &content) {
        return QByteArray(id) + syncsafe(quint32(content.size())) + QByteArray(2, '\0') + content;
    };
    // The leading 3 declares UTF-8. A comment frame also carries a language code and a short
    // description, left empty here and ended by the zero byte, before the text itself.
    const QByteArray frames = frame("TIT2", '\x03' + title.toUtf8()) +
                              frame("COMM", "\x03spa" + QByteArray(1, '\0') + comment.toUtf8());
    // The first literal contains zero bytes, hence its explicit length of 6. The tag's size
    // excludes the 10 bytes of this header.
    return QByteArray("ID3\x04\0\0", 6) + syncsafe(quint32(frames.size())) + frames;
}

// Joins the range, the gaps and the sources in that order. The sources come last, so they are the
// first to go when TEncodedOutput::Fixed has to cut the text.
QString ExportDescription(const QString &station, const QDateTime &start, qint64 seconds,
                          const QList<QPair<qint64, qint64>> &gapList,
                          const TStationTimeline &timeline, qint64 frames, int rate, int channels) {
    const QString range = QStringLiteral("%1 desde %2 durante %3 s")
                              .arg(station, start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                              .arg(seconds);
    QStringList gaps;
    for (const auto &g : gapList)
        gaps << DescribeGap(g);
    // The recordings it came from, each with the hash its day's seal gives it: what a
    // regulator's copy is checked against.
    QStringList sources;
    for (const TRecordingPiece &piece : timeline.Pieces) {
        // Piece offsets count frames at the output rate from the start of the range. A piece that
        // ends at 0 or starts at frames merely touches the range and gave it no sample.
        if (piece.Offset >= frames || piece.Offset + piece.FramesAt(rate) <= 0)
            continue;
        // An empty hash means that no seal covers the recording, and the text then says so in
        // place of the hash.
        const QByteArray hash = Seal::SealedHash(piece.Path);
        // One of another rate or channel count says so: its audio was converted.
        const QString converted = piece.Rate != rate || piece.Channels != channels
                                      ? QStringLiteral(" (%1 Hz, %2 canales, convertida)")
                                            .arg(piece.Rate)
                                            .arg(piece.Channels)
                                      : QString();
        sources << QFileInfo(piece.Path).fileName() + u' ' +
                       (hash.isEmpty() ? QStringLiteral("(sin sellar)")
                                       : QStringLiteral("sha256:") + QString::fromLatin1(hash)) +
                       converted;
    }
    return range + QStringLiteral("; huecos: ") +
           (gaps.isEmpty() ? QStringLiteral("ninguno") : gaps.join("; ")) +
           QStringLiteral("; fuentes: ") + sources.join(QStringLiteral(", "));
}

// Two layouts share one format chunk. The plain header is 44 bytes and the RF64 one 80, the extra
// 36 being the ds64 chunk with its 8-byte head.
QByteArray WavHeader(int rate, int channels, qint64 frames) {
    // Computed in 64 bits: an hour of 44100 Hz stereo is 635040000 bytes and fits a plain WAV,
    // while a day of 44100 Hz mono is 7620480000 and needs RF64.
    const quint64 data = quint64(frames) * quint64(channels) * 2;
    // Format 1 is PCM. For 44100 Hz stereo the byte rate is 176400, the frame size 4 bytes and the
    // sample size 16 bits.
    const QByteArray format = "fmt " + Le32(16) + Le16(1) + Le16(quint16(channels)) +
                              Le32(quint32(rate)) + Le32(quint32(rate) * quint32(channels) * 2) +
                              Le16(quint16(channels * 2)) + Le16(16);
    // Past what 32 bits can say (a day of audio is), RF64 (EBU Tech 3306): the sizes go in a
    // ds64 chunk and the 32-bit fields say 0xFFFFFFFF. The RIFF size is set at the end.
    if (data > 0xFFFFFFF0ULL)
        return "RF64" + Le32(0xFFFFFFFFU) + "WAVE" + "ds64" + Le32(28) + Le64(0) + Le64(data) +
               Le64(quint64(frames)) + Le32(0) + format + "data" + Le32(0xFFFFFFFFU);
    return "RIFF" + Le32(0) + "WAVE" + format + "data" + Le32(quint32(data));
}

// Sixty seconds of station R1 from 21:23:00 on 2026-05-12 as mp3 give
// "R1_20260512_212300_60s.mp3".
QString ExportFileName(const QString &station, const QDateTime &start, qint64 seconds,
                       const QString &extension) {
    return QStringLiteral("%1_%2_%3s.%4")
        .arg(station, start.toString(QStringLiteral("yyyyMMdd_HHmmss")))
        .arg(seconds)
        .arg(extension);
}

// Returns the first problem found. Checks of the values come before those that look at the disk.
QString ExportRequestError(const TExportRequest &request, const QDateTime &now) {
    if (request.Seconds <= 0 || request.Seconds > kMaxSeconds)
        return QStringLiteral("La duración debe ser de 1 segundo a 24 horas.");
    // Validity is settled before the comparison with now, which needs a real moment.
    if (!request.Start.isValid())
        return QStringLiteral("La fecha y hora de inicio no son válidas.");
    // The start alone is compared, so a range that began in the past and ends after now passes.
    if (request.Start > now)
        return QStringLiteral("El inicio está en el futuro: todavía no hay nada grabado.");
    // A rate of 0 leaves the choice to the recordings and skips the limits.
    if (request.Rate != 0 &&
        (request.Rate < LowestRecordingRate || request.Rate > HighestRecordingRate))
        return QStringLiteral("El muestreo de la salida debe ser de %1 a %2 Hz.")
            .arg(LowestRecordingRate)
            .arg(HighestRecordingRate);
    // Lower-cased first, so ".WAV" is accepted like ".wav".
    const QString suffix = QFileInfo(request.Output).suffix().toLower();
    if (suffix != QLatin1String("wav") && !RecordingFormatFromKey(suffix.toStdString()).has_value())
        return QStringLiteral(
            "El archivo de salida debe terminar en .wav, .wma, .mp3, .opus o .flac.");
    // Both files to be created are checked here, so a leftover hash file stops the export before
    // any audio is written.
    for (const QString &file : {request.Output, request.Output + QStringLiteral(".sha256")})
        if (QFileInfo::exists(file))
            return QStringLiteral("El archivo %1 ya existe: no se reemplaza.").arg(file);
    // Written among a station's recordings, it would be taken for one of them.
    const QString output = QFileInfo(QFileInfo(request.Output).absolutePath()).canonicalFilePath();
    for (const QString &folder : request.StationFolders) {
        // Canonical paths resolve links and "..", so another route to the same folder is still
        // recognised. A station folder that does not exist gives an empty path and is passed over.
        // The added slash keeps "/rec/R10" from counting as inside "/rec/R1".
        const QString station = QFileInfo(folder).canonicalFilePath();
        if (!station.isEmpty() && (output == station || output.startsWith(station + u'/')))
            return QStringLiteral("El archivo de salida no puede quedar entre las grabaciones de "
                                  "la estación (%1).")
                .arg(folder);
    }
    // A missing output folder is caught here; its empty canonical path matched no station above.
    const QFileInfo folder(QFileInfo(request.Output).absolutePath());
    if (!folder.isDir() || !folder.isWritable())
        return QStringLiteral("No se puede escribir en la carpeta %1.").arg(folder.filePath());
    return {};
}

// Both ends are shown in local time, and the second repeats the date when the gap crosses
// midnight. The length goes from milliseconds to seconds with a decimal comma: 1500 becomes
// "1,500".
QString DescribeGap(const QPair<qint64, qint64> &gap) {
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(gap.first);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(gap.second);
    return QStringLiteral("%1 a %2 (%3 s)")
        .arg(from.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")),
             to.toString(from.date() == to.date() ? QStringLiteral("HH:mm:ss,zzz")
                                                  : QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")))
        .arg(QString::number(double(gap.second - gap.first) / 1000.0, 'f', 3).replace('.', ','));
}

// Runs the export from start to end on the calling thread. Every early return leaves Ok false, and
// the description, the hash and the log entry come after all the samples are written.
TExportResult ExportRange(const TExportRequest &request, const QDateTime &now,
                          const std::function<bool(double)> &progress) {
    TExportResult result;
    result.Error = ExportRequestError(request, now);
    if (!result.Error.isEmpty())
        return result;
    // The range is half open, [fromMs, toMs), in milliseconds: its last moment belongs to whatever
    // follows.
    const qint64 fromMs = request.Start.toMSecsSinceEpoch();
    const qint64 toMs = fromMs + request.Seconds * 1000;
    TTimelineReader reader(request.StationFolders, request.Station, fromMs, toMs, request.Rate);
    const TStationTimeline &timeline = reader.Timeline();
    // Stored before the check below, so the caller learns of the skipped files even when nothing
    // could be exported.
    result.Skipped = timeline.Skipped;
    // A range that no recording touches is no export: a file of pure silence would pass for
    // one.
    const bool any = reader.Any();
    if (!any) {
        // The end's date is shown when it differs from the start's.
        const QDateTime to = QDateTime::fromMSecsSinceEpoch(toMs);
        result.NoRecordings = true;
        result.Error =
            QStringLiteral("No hay grabaciones de %1 entre %2 y %3")
                .arg(request.Station, request.Start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     to.toString(to.date() == request.Start.date()
                                     ? QStringLiteral("HH:mm:ss")
                                     : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        return result;
    }
    // Fallbacks for a timeline that states no rate or channel count.
    const int rate = timeline.Rate ? timeline.Rate : 44100;
    const int channels = timeline.Channels ? timeline.Channels : 1;
    // Samples per channel, exact because the range is in whole seconds: 60 s at 44100 Hz are
    // 2646000. The outputs are given this number as the length of the audio.
    const qint64 total = request.Seconds * rate;
    result.Rate = rate;

    const bool wav = QFileInfo(request.Output).suffix().compare("wav", Qt::CaseInsensitive) == 0;
    // Both outputs exist but one is opened. Their destructors call Abandon, so leaving this
    // function with an output still open removes its partial file.
    TWavOutput wavOut;
    TEncodedOutput encodedOut;
    // The fallback value does not matter for a WAV, whose branch ignores the format; other
    // suffixes were checked by ExportRequestError.
    const TRecordingFormat format =
        RecordingFormatOfPath(QFile::encodeName(request.Output).toStdString())
            .value_or(TRecordingFormat::Wma);
    const QString title = request.Station;
    const bool opened = wav ? wavOut.Open(request.Output, rate, channels, total, result.Error)
                            : encodedOut.Open(request.Output, format, rate, channels,
                                              timeline.Bitrate, title, result.Error);
    if (!opened)
        return result;
    auto put = [&](const std::int16_t *samples, qint64 frames) {
        return wav ? wavOut.Write(samples, frames) : encodedOut.Write(samples, frames);
    };

    // Frames per block, about 1.5 s at 44100 Hz. This also sets how often progress is reported and
    // a cancellation can take effect.
    constexpr qint64 kBlock = 65536;
    std::vector<std::int16_t> block(size_t(kBlock * channels));
    bool cancelled = false;
    bool ok = true;
    for (qint64 at = 0; ok && at < total;) {
        // The last block is shortened to what is left: 2646000 frames make 40 full blocks and one
        // of 24560. The position advances by what the reader delivered.
        const qint64 n = reader.Read(at, block.data(), std::min(kBlock, total - at));
        ok = put(block.data(), n);
        at += n;
        // Asked after each block; without a callback the export runs to its end.
        if (progress && !progress(double(at) / double(total))) {
            cancelled = true;
            break;
        }
    }
    // Taken after the reading and kept in the result even when the export was cancelled or failed.
    result.Gaps = reader.Gaps();
    ok = ok && !cancelled;
    if (!ok) {
        // Abandoning both is harmless, as the one that was not opened has nothing to remove.
        wavOut.Abandon();
        encodedOut.Abandon();
        result.Error = cancelled ? QStringLiteral("Exportación cancelada.")
                                 : QStringLiteral("No se pudo escribir %1.").arg(request.Output);
        return result;
    }
    // Needs the final gaps, so it cannot be written before the audio.
    const QString comment = ExportDescription(request.Station, request.Start, request.Seconds,
                                              result.Gaps, timeline, total, rate, channels);
    if (!(wav ? wavOut.Finish(title, comment) : encodedOut.Finish(fromMs, total, comment))) {
        result.Error = QStringLiteral("No se pudo completar %1.").arg(request.Output);
        return result;
    }
    // Its own hash beside it, in the format sha256sum -c reads.
    const QByteArray hash = Seal::FileSha256(request.Output);
    // NewOnly refuses to replace a hash file that appeared in the meantime. The line has two
    // spaces between hash and name, and the name carries no folder, so it is checked from the
    // folder that holds both files. The flush brings out errors that buffering would hide.
    QFile sum(request.Output + QStringLiteral(".sha256"));
    if (hash.isEmpty() || !sum.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        sum.write(hash + "  " + QFileInfo(request.Output).fileName().toUtf8() + '\n') < 0 ||
        !sum.flush()) {
        result.Error = QStringLiteral("No se pudo escribir %1.").arg(sum.fileName());
        return result;
    }
    result.Frames = total;
    // Set once both files are complete, so a true Ok also vouches for the hash file.
    result.Ok = true;
    // A finished export with a named user is logged; failures and cancellations have returned
    // before this. total / rate gives the length in seconds again.
    if (!request.User.isEmpty())
        TActivityLog::AddLocal({now, request.User, QStringLiteral("local"),
                                QStringLiteral("exportación"), request.Station, request.Start,
                                request.Seconds, QFileInfo(request.Output).suffix().toLower(),
                                total / rate});
    return result;
}
