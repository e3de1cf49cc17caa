#include "AudioDecoder.h"
#include "AudioTestUtil.h"
#include "CrashRepair.h"
#include "Exporter.h"
#include "FileSink.h"
#include "RecordingIndex.h"
#include "RecordingRepair.h"
#include "RecordingSpan.h"
#include "Retention.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavformat/avformat.h>
}

#include <unistd.h>

namespace {

constexpr int kRate = 44100;

bool Put(const QString &path, int bytes = 100) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(bytes, 'a')) == bytes;
}

// <root>/<station>/<yyyy MM>/<station>_<yyyyMMdd_HHmmss>.wma
QString RecordingPath(const QString &root, const QString &station, const QDateTime &at) {
    return root + u'/' + station + u'/' + at.toString("yyyy MM") + u'/' + station + u'_' +
           at.toString("yyyyMMdd_HHmmss") + ".wma";
}

// Every packet of the file's audio stream is whole and demuxes without an error.
bool AllPacketsWhole(const QString &path) {
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return false;
    bool whole = avformat_find_stream_info(raw, nullptr) >= 0 && raw->nb_streams == 1;
    const int size = whole ? raw->streams[0]->codecpar->block_align : 0;
    AVPacket *packet = av_packet_alloc();
    int rc = 0;
    while (whole && (rc = av_read_frame(raw, packet)) >= 0) {
        whole = packet->size == size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&raw);
    return whole && rc == AVERROR_EOF;
}

QByteArray Bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Walks an MP3 file frame by frame from the end of its tag: true when the frames fill it to its
// last byte (no partial frame, no zeros after the last one).
bool Mp3FramesFillIt(const QByteArray &bytes) {
    qsizetype at = 0;
    if (bytes.startsWith("ID3"))
        at = 10 + (qsizetype(bytes[6] & 0x7f) << 21 | qsizetype(bytes[7] & 0x7f) << 14 |
                   qsizetype(bytes[8] & 0x7f) << 7 | qsizetype(bytes[9] & 0x7f));
    static const int kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[3] = {44100, 48000, 32000};
    while (at + 4 <= bytes.size()) {
        const auto b = [&](int i) { return quint8(bytes[at + i]); };
        // MPEG-1 layer III, as the decks write at 44.1 and 48 kHz.
        if (b(0) != 0xff || (b(1) & 0xfe) != 0xfa || (b(2) >> 4) == 0 || (b(2) >> 4) == 15 ||
            ((b(2) >> 2) & 3) == 3)
            return false;
        at += 144000 * kbps[b(2) >> 4] / rates[(b(2) >> 2) & 3] + ((b(2) >> 1) & 1);
    }
    return at == bytes.size();
}

// Every sample of a file, all channels, as 16-bit words.
std::vector<std::int16_t> Samples(const QString &path) {
    std::vector<std::int16_t> all;
    auto decoder = TAudioDecoder::Open(path.toStdString(), false);
    if (!decoder)
        return all;
    std::vector<std::int16_t> block(8192 * 2);
    while (const size_t got = decoder->Read(block.data(), 8192))
        all.insert(all.end(), block.begin(), block.begin() + qsizetype(got) * 2);
    return all;
}

// The checks Debian's flac tool makes of a FLAC file: sync, CRCs, MD5.
bool FlacToolAccepts(const QString &path, QString *out) {
    QProcess flac;
    flac.setProcessChannelMode(QProcess::MergedChannels);
    flac.start("flac", {"-t", "-s", path});
    const bool ok = flac.waitForFinished(60000) && flac.exitStatus() == QProcess::NormalExit &&
                    flac.exitCode() == 0;
    *out = QString::fromUtf8(flac.readAll());
    return ok;
}

} // namespace

// The archive on disk: what retention deletes whatever the clock says, how stations are found
// by name, and what the repair after a crash does with what it finds.
class TestArchive : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    QString Root() const { return FDir->path(); }

private slots:
    void init() { FDir = std::make_unique<QTemporaryDir>(); }

    // Four recordings a day for archiveDays days up to 2026-05-17 18:00; a pass with 30 days
    // to keep at the clock given. The newest 30 days that hold recordings are always kept.
    void noClockEmptiesTheArchive_data() {
        QTest::addColumn<int>("archiveDays");
        QTest::addColumn<qint64>("clockDays"); // how far the clock is from the true time
        QTest::addColumn<int>("deleted");
        QTest::addColumn<bool>("ahead");
        QTest::newRow("20 days, clock right") << 20 << qint64(0) << 0 << false;
        QTest::newRow("20 days, clock 31 days ahead") << 20 << qint64(31) << 0 << true;
        QTest::newRow("20 days, clock 10 years ahead") << 20 << qint64(3652) << 0 << true;
        // Days 04-08 to 04-17 go (40 files): each has 30 later days with recordings.
        QTest::newRow("40 days, clock right") << 40 << qint64(0) << 40 << false;
        QTest::newRow("40 days, clock a year back") << 40 << qint64(-365) << 0 << false;
    }
    void noClockEmptiesTheArchive() {
        QFETCH(int, archiveDays);
        QFETCH(qint64, clockDays);
        QFETCH(int, deleted);
        QFETCH(bool, ahead);
        const QDateTime last(QDate(2026, 5, 17), QTime(18, 0));
        QStringList all;
        for (int day = 0; day < archiveDays; ++day)
            for (int quarter = 0; quarter < 4; ++quarter) {
                const QDateTime at = last.addDays(-day).addSecs(-6 * 3600 * quarter);
                all << RecordingPath(Root(), "XH111", at);
                QVERIFY(Put(all.last()));
            }
        const QDateTime now = last.addSecs(3600).addDays(clockDays);
        const TRetentionPass pass = PurgeExpired(Root(), {"XH111"}, 30, now, {});
        QCOMPARE(pass.Deleted, deleted);
        QCOMPARE(pass.ClockAhead, ahead);
        QCOMPARE(pass.Newest, last);
        int left = 0;
        for (const QString &path : all)
            left += QFile::exists(path);
        QCOMPARE(left, all.size() - deleted);
        // What is left of a station that keeps its 30 days is those days, and a day more at
        // most (the day the limit falls in).
        if (deleted > 0)
            QVERIFY(!QFile::exists(RecordingPath(Root(), "XH111", last.addDays(-31))));
    }

    // Nothing outside the recording folder is reached: not through a station folder, a month
    // folder or a recording that is a link; a link named as a recording goes, never its target.
    void walksNoLink() {
        QTemporaryDir outside;
        const QDateTime last(QDate(2026, 5, 17), QTime(10, 0));
        for (const QString &station : {QString("XH111"), QString("XE")})
            for (int day = 0; day < 30; ++day)
                QVERIFY(Put(RecordingPath(Root(), station, last.addDays(-day))));
        // XE's station folder itself is a link out, with an expired recording behind it.
        QVERIFY(QDir(Root() + "/XE").removeRecursively());
        const QString behind = RecordingPath(outside.path(), "XE", last.addDays(-60));
        QVERIFY(Put(behind));
        for (int day = 0; day < 31; ++day)
            QVERIFY(Put(RecordingPath(outside.path(), "XE", last.addDays(-day))));
        QVERIFY(QFile::link(outside.path() + "/XE", Root() + "/XE"));
        // A month folder that is a link out, and a link named as an expired recording.
        const QString target = outside.filePath("target.wma");
        QVERIFY(Put(target));
        const QDateTime old = last.addDays(-50);
        QVERIFY(QFile::link(outside.path() + "/XE/" + old.toString("yyyy MM"),
                            Root() + "/XH111/2026 02"));
        const QString link = RecordingPath(Root(), "XH111", old);
        QDir().mkpath(QFileInfo(link).path());
        QVERIFY(QFile::link(target, link));
        const QString expired = RecordingPath(Root(), "XH111", last.addDays(-45));
        QVERIFY(Put(expired));

        const TRetentionPass pass =
            PurgeExpired(Root(), {"XH111", "XE"}, 30, last.addSecs(3600), {});
        QCOMPARE(pass.Deleted, 1);
        QVERIFY(!QFile::exists(expired));
        QVERIFY(QFileInfo(link).isSymLink()); // not a regular file: not a recording
        QVERIFY(QFile::exists(target));
        QVERIFY(QFile::exists(behind));
    }

    // Station names that a wildcard would read otherwise are matched literally by the
    // recordings index (the list, "Ir a…"), the export and the repair.
    void stationNamesAreLiteral_data() {
        QTest::addColumn<QString>("station");
        QTest::newRow("brackets") << "Radio [FM]";
        QTest::newRow("star") << "La*Mejor";
        QTest::newRow("question") << "¿Qué?";
        QTest::newRow("range") << "R[a-z]";
    }
    void stationNamesAreLiteral() {
        QFETCH(QString, station);
        const QString folder = Root() + u'/' + station;
        const QDateTime start(QDate(2026, 5, 17), QTime(10, 0));
        for (int m = 0; m < 2; ++m) {
            const QString path = RecordingPath(Root(), station, start.addSecs(60 * m));
            QDir().mkpath(QFileInfo(path).path());
            QVERIFY(EncodeRecording(path.toStdString(), MakeTone(kRate, 1, 60, 440, 0.3, 0, 0),
                                    kRate, 1, 128000, start.addSecs(60 * m).toMSecsSinceEpoch()));
        }
        const qint64 from = start.addSecs(30).toMSecsSinceEpoch();
        const TStationTimeline timeline =
            StationTimeline({folder}, station, from, from + 60 * 1000);
        QCOMPARE(timeline.Pieces.size(), 2);

        TExportRequest request;
        request.Station = station;
        request.StationFolders = {folder};
        request.Start = start.addSecs(30);
        request.Seconds = 60;
        request.Output = FDir->filePath("salida.wav");
        const TExportResult result = ExportRange(request, start.addDays(1));
        QVERIFY2(result.Ok, qPrintable(result.Error));
        QVERIFY(result.Gaps.isEmpty());

        const QString killed = RecordingPath(Root(), station, start.addSecs(120));
        QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, killed.toStdString(), 0.5));
        const QStringList lines = RepairUnfinished(Root(), {station}, start.addSecs(180));
        QCOMPARE(lines, QStringList{"Grabación sin terminar completada: " + killed});
    }

    // What a killed writer left: a file whose audio cannot be decoded now is kept as it is (and
    // said), only a file without any audio packet goes, a copy left by a repair cut short goes,
    // and a repaired file drops its partial last packet and states its true span.
    // The repair touches only regular files reached without a link under the recording folder:
    // a recording-named link to an unfinished or a header-only file outside, and a station or
    // month folder that is a link out of it, leave the outside files as they were (and the
    // links too).
    void theRepairFollowsNoLink_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("headerOnly");
        QTest::newRow("a recording that is a link") << "file" << false;
        QTest::newRow("a link to a header-only file") << "file" << true;
        QTest::newRow("a month folder that is a link") << "month" << false;
        QTest::newRow("a station folder that is a link") << "station" << false;
    }
    void theRepairFollowsNoLink() {
        QFETCH(QString, link);
        QFETCH(bool, headerOnly);
        const QDateTime start(QDate(2026, 5, 17), QTime(10, 0));
        const QString outside = FDir->filePath("fuera");
        QVERIFY(QDir().mkpath(outside + "/2026 05"));
        const QString name = "XH111_20260517_095500.wma";
        const QString target = outside + "/2026 05/" + name;
        QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, target.toStdString(), 1.0,
                                    start.addSecs(-300).toMSecsSinceEpoch()));
        if (headerOnly)
            QVERIFY(CutToHeader(target.toStdString()));
        const QByteArray before = Bytes(target);
        const auto symlink = [](const QString &to, const QString &at) {
            return ::symlink(QFile::encodeName(to).constData(),
                             QFile::encodeName(at).constData()) == 0;
        };
        QString linkPath;
        if (link == "file") {
            QVERIFY(QDir().mkpath(Root() + "/XH111/2026 05"));
            linkPath = Root() + "/XH111/2026 05/" + name;
            QVERIFY(symlink(target, linkPath));
        } else if (link == "month") {
            QVERIFY(QDir().mkpath(Root() + "/XH111"));
            linkPath = Root() + "/XH111/2026 05";
            QVERIFY(symlink(outside + "/2026 05", linkPath));
        } else {
            linkPath = Root() + "/XH111";
            QVERIFY(symlink(outside, linkPath));
        }
        const QStringList lines = RepairUnfinished(Root(), {"XH111"}, start.addSecs(60));
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
        QVERIFY(QFile::exists(target));
        QCOMPARE(Bytes(target), before);
        QVERIFY(QFileInfo(linkPath).isSymLink());
        QVERIFY(!QFile::exists(target + ".reparando"));
    }

    void repairKeepsAudioAndStatesTheSpan() {
        const QDateTime start(QDate(2026, 5, 17), QTime(10, 0));
        const QString month = Root() + "/XH111/2026 05/";
        QVERIFY(QDir().mkpath(month));

        // The codec's tag changed: the container reads, the decoder will not open.
        const QString unreadable = month + "XH111_20260517_095000.wma";
        QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, unreadable.toStdString(), 0.5));
        QByteArray bytes = Bytes(unreadable);
        const QByteArray format("\x61\x01\x02\x00\x44\xac\x00\x00", 8); // WMA 2, stereo, 44100
        const qsizetype at = bytes.indexOf(format);
        QVERIFY(at > 0);
        bytes[at] = '\x77';
        bytes[at + 1] = '\x77';
        QFile f(unreadable);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();

        // Cut by a full disk in the middle of a packet, stating when its first sample was due.
        const qint64 firstMs = start.addSecs(-300).toMSecsSinceEpoch() + 123;
        const QString cut = month + "XH111_20260517_095500.wma";
        QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, cut.toStdString(), 1.0, firstMs));
        QVERIFY(::truncate(QFile::encodeName(cut).constData(), QFileInfo(cut).size() - 700) == 0);

        const QString empty = month + "XH111_20260517_100000.wma";
        QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, empty.toStdString(), 0.3));
        QVERIFY(CutToHeader(empty.toStdString()));
        const QString leftover = cut + ".reparando";
        QVERIFY(Put(leftover));

        const QStringList lines = RepairUnfinished(Root(), {"XH111"}, start.addSecs(60));
        QVERIFY2(lines.contains("No se pudo completar " + unreadable +
                                " (no se puede leer); queda como estaba"),
                 qPrintable(lines.join('\n')));
        QCOMPARE(Bytes(unreadable), bytes);
        QVERIFY(lines.contains("Grabación sin terminar completada: " + cut));
        QVERIFY(lines.contains("Archivo sin audio quitado: " + empty));
        QVERIFY(lines.contains("Copia de una reparación interrumpida quitada: " + leftover));
        QVERIFY(!QFile::exists(empty));
        QVERIFY(!QFile::exists(leftover));

        QVERIFY(AllPacketsWhole(cut));
        const TRecordingSpan span = ReadRecordingSpan(cut.toStdString());
        QVERIFY(span.Known);
        QCOMPARE(span.FirstMs, firstMs);
        const TDecoded decoded = DecodeFile(cut.toStdString());
        QVERIFY(decoded.Seconds() > 0.5);
        QCOMPARE(qint64(span.Samples), qint64(decoded.Frames()));
    }

    // What a killed writer, a full disk or a power cut leaves, in every kind, at the next start:
    // only a file holding its header and nothing more is removed; one whose header is damaged
    // stays as it is; a file cut in a frame or ending in a power cut's zeros keeps every whole
    // frame and nothing else (FLAC passes flac -t, MP3 is frames to its last byte), decodes to
    // the very samples it held, and is sealed with the span of what it holds. So is a file its
    // writer completed and that was cut or zero-tailed later: its header is not taken at its
    // word.
    void theRepairKeepsEveryWholeFrameAndNothingElse_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("outcome");
        for (const char *kind : {"wma", "mp3", "opus", "flac"}) {
            QTest::addRow("%s, header only", kind) << kind << false << "header"
                                                   << "removed";
            QTest::addRow("%s, power cut's zeros", kind) << kind << false << "zeros"
                                                         << "repaired";
            QTest::addRow("%s completed, cut at half", kind) << kind << true << "half"
                                                             << "repaired";
            QTest::addRow("%s completed, power cut's zeros", kind) << kind << true << "zeros"
                                                                   << "repaired";
        }
        for (const char *kind : {"mp3", "flac"})
            QTest::addRow("%s, cut in a frame", kind) << kind << false << "cut"
                                                      << "repaired";
        QTest::addRow("mp3 completed, a few bytes cut") << "mp3" << true << "few"
                                                        << "repaired";
        QTest::addRow("flac completed, a few bytes cut") << "flac" << true << "few"
                                                         << "repaired";
        QTest::addRow("flac completed, cut to its header") << "flac" << true << "header"
                                                           << "removed";
        QTest::addRow("wma, block size damaged") << "wma" << false << "blockalign"
                                                 << "kept";
        QTest::addRow("flac, bits per sample damaged") << "flac" << false << "bits"
                                                       << "kept";
    }
    void theRepairKeepsEveryWholeFrameAndNothingElse() {
        QFETCH(QString, kind);
        QFETCH(bool, completed);
        QFETCH(QString, damage);
        QFETCH(QString, outcome);
        const QDateTime start(QDate(2026, 5, 17), QTime(10, 0));
        const QString month = Root() + "/XH111/2026 05/";
        QVERIFY(QDir().mkpath(month));
        const qint64 firstMs = start.addSecs(-300).toMSecsSinceEpoch() + 123;
        const QString path = month + "XH111_20260517_095500." + kind;
        if (damage == "header" && !completed) {
            QVERIFY(MakeHeaderOnlyRecording(WMA_WRITER_FIXTURE, path.toStdString(), firstMs));
        } else {
            QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, path.toStdString(), 2.0, firstMs));
            if (completed)
                QCOMPARE(RepairRecording(path.toStdString()), TRepairResult::Repaired);
        }
        const std::vector<std::int16_t> held = Samples(path);
        QByteArray bytes = Bytes(path);
        if (damage == "header" && completed) {
            // FLAC: its metadata blocks, the last one flagged.
            qsizetype at = 4;
            while (!(quint8(bytes[at]) & 0x80))
                at += 4 + (qsizetype(quint8(bytes[at + 1])) << 16 |
                           qsizetype(quint8(bytes[at + 2])) << 8 | quint8(bytes[at + 3]));
            bytes.truncate(at + 4 +
                           (qsizetype(quint8(bytes[at + 1])) << 16 |
                            qsizetype(quint8(bytes[at + 2])) << 8 | quint8(bytes[at + 3])));
        } else if (damage == "zeros") {
            bytes.replace(bytes.size() - 3000, 3000, QByteArray(3000, '\0'));
            bytes += QByteArray(20000, '\0');
        } else if (damage == "half") {
            bytes.truncate(bytes.size() / 2);
        } else if (damage == "cut") {
            bytes.chop(300);
        } else if (damage == "few") {
            bytes.chop(7);
        } else if (damage == "blockalign") {
            // WMA 2, stereo, 44.1 kHz: then the bytes per second, and the block's size.
            const qsizetype at = bytes.indexOf(QByteArray("\x61\x01\x02\x00\x44\xac\x00\x00", 8));
            QVERIFY(at > 0);
            bytes[at + 13] = char(bytes[at + 13] ^ 0x40);
        } else if (damage == "bits") {
            bytes[8 + 12] = char(bytes[8 + 12] ^ 0x01);
        }
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    f.write(bytes) == bytes.size());
        }
        struct TSealed {
            qint64 FirstMs = 0, Samples = 0;
            QString Note;
        };
        QList<TSealed> seals;
        const auto seal = [&](const QString &, std::int64_t first, std::int64_t samples,
                              const QString &note) {
            seals << TSealed{first, samples, note};
        };
        const QStringList lines = RepairUnfinished(Root(), {"XH111"}, start.addSecs(60), seal);
        const QString said = lines.join('\n');
        if (outcome == "removed") {
            QCOMPARE(lines, QStringList{"Archivo sin audio quitado: " + path});
            QVERIFY(!QFile::exists(path));
            return;
        }
        QVERIFY2(QFile::exists(path), qPrintable(said));
        QVERIFY2(!said.contains("quitado"), qPrintable(said));
        if (outcome == "kept") {
            // Unreadable as it stands, or completed from the frames it has: never emptied.
            if (Bytes(path) == bytes)
                QVERIFY2(said.contains("queda como estaba"), qPrintable(said));
            else
                QVERIFY2(!Samples(path).empty(), qPrintable(said));
            return;
        }
        QVERIFY2(lines == QStringList{"Grabación sin terminar completada: " + path},
                 qPrintable(said));
        const std::vector<std::int16_t> kept = Samples(path);
        QVERIFY(kept.size() > 44100);
        QVERIFY(kept.size() < held.size());
        // The very samples it held, but for the last frame of a lossy codec (it overlaps the one
        // that followed) and an MP3 frame the zeros reached.
        const QMap<QString, size_t> lastFrame{{"wma", 2048}, {"opus", 960}, {"mp3", 1152}};
        const size_t same =
            kept.size() - 2 * lastFrame.value(kind) * (kind == "mp3" && damage == "zeros" ? 2 : 1);
        const auto differ =
            std::mismatch(kept.begin(), kept.begin() + qsizetype(same), held.begin());
        QVERIFY2(
            differ.first == kept.begin() + qsizetype(same),
            qPrintable(QString("muestra %1 de %2").arg(differ.first - kept.begin()).arg(same)));
        QString out;
        if (kind == "flac")
            QVERIFY2(FlacToolAccepts(path, &out), qPrintable(out));
        if (kind == "mp3")
            QVERIFY(Mp3FramesFillIt(Bytes(path)));
        QCOMPARE(seals.size(), 1);
        QCOMPARE(seals[0].FirstMs, firstMs);
        QCOMPARE(seals[0].Samples, qint64(kept.size() / 2));
        const TRecordingSpan span = ReadRecordingSpan(path.toStdString());
        QVERIFY(span.Known);
        QCOMPARE(span.Samples, qint64(kept.size() / 2));
        // Complete as its kind has it: the next start finds nothing to do.
        QCOMPARE(RepairRecording(path.toStdString(), nullptr, false, true),
                 TRepairResult::Complete);
    }

    // A deck switched to another kind within the second that names its file: the name is taken
    // by the recording of the other kind, so the new one gets the next copy letter, and nothing
    // is replaced.
    void aNameTakenByAnotherKindIsTaken() {
        const QString month = Root() + "/XH111/2026 05/";
        QVERIFY(QDir().mkpath(month));
        QVERIFY(Put(month + "XH111_20260517_100000.wma"));
        const QByteArray before = Bytes(month + "XH111_20260517_100000.wma");
        TEncodedFileSink sink;
        sink.SetFormat(TRecordingFormat::Mp3);
        bool taken = false;
        QCOMPARE(sink.Create(month + "XH111_20260517_100000.mp3", 44100, 1, 64000, 0, &taken),
                 HENCODE(0));
        QVERIFY(taken);
        QVERIFY(!QFile::exists(month + "XH111_20260517_100000.mp3"));
        const HENCODE next =
            sink.Create(month + "XH111_20260517_100000b.mp3", 44100, 1, 64000, 0, &taken);
        QVERIFY(next);
        QVERIFY(sink.Close(next));
        QCOMPARE(Bytes(month + "XH111_20260517_100000.wma"), before);
    }

    // MP3, Opus and FLAC cut in the middle of a frame (a full disk, a power cut): each is made
    // complete in its own way, with the audio it held whole and its span; FLAC's stream
    // information gets the sample count and the MD5 of that audio.
    void otherKindsCutShortAreCompleted() {
        const QDateTime start(QDate(2026, 5, 17), QTime(10, 0));
        const QString month = Root() + "/XH111/2026 05/";
        QVERIFY(QDir().mkpath(month));
        const qint64 firstMs = start.addSecs(-300).toMSecsSinceEpoch() + 123;
        QStringList cut;
        for (const char *kind : {"mp3", "opus", "flac"}) {
            cut << month + "XH111_20260517_095500." + kind;
            QVERIFY(
                MakeKilledRecording(WMA_WRITER_FIXTURE, cut.last().toStdString(), 1.0, firstMs));
            QVERIFY(::truncate(QFile::encodeName(cut.last()).constData(),
                               QFileInfo(cut.last()).size() - 300) == 0);
        }
        const QString leftover = cut.at(1) + ".reparando";
        QVERIFY(Put(leftover));
        const QStringList lines = RepairUnfinished(Root(), {"XH111"}, start.addSecs(60));
        QVERIFY(lines.contains("Copia de una reparación interrumpida quitada: " + leftover));
        for (const QString &path : cut) {
            QVERIFY2(lines.contains("Grabación sin terminar completada: " + path),
                     qPrintable(lines.join('\n')));
            const TRecordingSpan span = ReadRecordingSpan(path.toStdString());
            QVERIFY2(span.Known, qPrintable(path));
            QCOMPARE(span.FirstMs, firstMs);
            auto decoder = TAudioDecoder::Open(path.toStdString(), false);
            QVERIFY(decoder);
            QCryptographicHash md5(QCryptographicHash::Md5);
            std::vector<std::int16_t> block(8192 * 2);
            qint64 frames = 0;
            while (const size_t got = decoder->Read(block.data(), 8192)) {
                md5.addData(QByteArrayView(reinterpret_cast<const char *>(block.data()),
                                           qsizetype(got * 4)));
                frames += qint64(got);
            }
            QVERIFY(frames > 44100 / 2);
            QCOMPARE(span.Samples, frames);
            // Complete as its kind has it: a second repair finds nothing to do.
            QVERIFY(DecodeFile(path.toStdString()).HeaderSeconds > 0.5);
            QCOMPARE(RepairRecording(path.toStdString()), TRepairResult::Complete);
            if (path.endsWith(".flac")) {
                const QByteArray info = Bytes(path).mid(8, 34);
                const quint64 count = (quint64(quint8(info[13]) & 0x0F) << 32) |
                                      quint64(quint8(info[14])) << 24 |
                                      quint64(quint8(info[15])) << 16 |
                                      quint64(quint8(info[16])) << 8 | quint64(quint8(info[17]));
                QCOMPARE(qint64(count), frames);
                QCOMPARE(info.mid(18, 16), md5.result());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
