#include "ActivityLog.h"
#include "AudioDecoder.h"
#include "AudioTestUtil.h"
#include "ExportCommand.h"
#include "Exporter.h"
#include "FileEncoder.h"
#include "RecordingIndex.h"
#include "RecordingSpan.h"

#include <QDir>
#include <QFile>
#include <QProcess>

extern "C" {
#include <libavformat/avformat.h>
}
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <cmath>
#include <cstring>

#include <unistd.h>

namespace {

constexpr int kRate = 44100;

QDateTime At(const char *text) {
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
}

// A short chirp, sample i of it.
double Chirp(qint64 i) {
    return 0.6 * std::sin(M_PI * double(i) / 800) *
           std::sin(2 * M_PI * (500 + 8.0 * double(i)) * double(i) / kRate);
}

// Mono program material for a stretch of the timeline: a tone whose frequency tells the minute,
// and a chirp at each whole ten seconds, so that places can be checked to the sample.
std::vector<std::int16_t> Material(qint64 fromSample, qint64 frames) {
    std::vector<std::int16_t> pcm(static_cast<size_t>(frames));
    for (qint64 i = 0; i < frames; ++i) {
        const qint64 n = fromSample + i;
        const double minute = double(n / (60 * kRate));
        double v = 0.2 * std::sin(2 * M_PI * (300 + 100 * minute) * double(n) / kRate);
        const qint64 intoTen = n % (10 * kRate);
        if (intoTen < 800)
            v += Chirp(intoTen);
        pcm[size_t(i)] = std::int16_t(v * 32767);
    }
    return pcm;
}

// The description ("comment") an export states, as FFmpeg reads it (trimmed, unless raw).
QString Comment(const QString &path, bool raw = false) {
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return {};
    const AVDictionaryEntry *entry = av_dict_get(format->metadata, "comment", nullptr, 0);
    for (unsigned i = 0; !entry && i < format->nb_streams; ++i) // Ogg: with the stream
        entry = av_dict_get(format->streams[i]->metadata, "comment", nullptr, 0);
    const QString text = !entry ? QString()
                         : raw  ? QString::fromUtf8(entry->value)
                                : QString::fromUtf8(entry->value).trimmed();
    avformat_close_input(&format);
    return text;
}

// A recording as the decks write one: a lead-in frame, its own samples, its span.
void Record(const QString &path, const QDateTime &start, qint64 fromSample, qint64 frames,
            bool span = true) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const auto pcm = Material(fromSample, frames);
    if (!span) {
        QVERIFY(EncodeWma(path.toStdString(), pcm, kRate, 1, 128000));
        return;
    }
    QVERIFY(EncodeRecording(path.toStdString(), pcm, kRate, 1, 128000, start.toMSecsSinceEpoch()));
}

// A recording whose span says what its audio does not: another first sample, another length.
void LyingRecording(const QString &path, qint64 frames, qint64 claimedFirstMs,
                    qint64 claimedSamples) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto encoder = TFileEncoder::Open(kRate, 1, 128000, path.toStdString(), nullptr, true, true, {},
                                      claimedFirstMs);
    QVERIFY(encoder);
    const auto pcm = Material(0, frames);
    const std::vector<std::int16_t> lead(size_t(encoder->FrameSamples()), 0);
    encoder->Write(lead.data(), DWORD(lead.size() * 2));
    for (size_t at = 0; at < pcm.size(); at += size_t(kRate)) {
        while (encoder->PendingBytes() > encoder->CapacityBytes() / 2)
            QThread::msleep(2);
        const size_t n = std::min(size_t(kRate), pcm.size() - at);
        encoder->Write(pcm.data() + at, DWORD(n * 2));
    }
    encoder->SetSpan(claimedFirstMs, claimedSamples);
    QVERIFY(encoder->Close());
}

std::vector<std::int16_t> WavSamples(const QString &path, int *rate = nullptr) {
    return ReadWav(path.toStdString(), rate);
}

// Where the chirp that begins near `near` really begins, to the sample: the best match of the
// chirp itself.
qint64 ChirpAt(const std::vector<std::int16_t> &pcm, qint64 near) {
    std::vector<double> chirp(800);
    for (int i = 0; i < 800; ++i)
        chirp[size_t(i)] = Chirp(i);
    qint64 best = -1;
    double bestScore = 0;
    for (qint64 at = std::max<qint64>(0, near - 400);
         at < near + 400 && at + 800 <= qint64(pcm.size()); ++at) {
        double score = 0;
        for (int i = 0; i < 800; ++i)
            score += chirp[size_t(i)] * pcm[size_t(at + i)];
        if (score > bestScore) {
            bestScore = score;
            best = at;
        }
    }
    return best;
}

double Rms(const std::vector<std::int16_t> &pcm, qint64 from, qint64 to) {
    double sum = 0;
    for (qint64 i = from; i < to; ++i)
        sum += double(pcm[size_t(i)]) * pcm[size_t(i)];
    return std::sqrt(sum / double(std::max<qint64>(1, to - from)));
}

} // namespace

// A range of a station's recordings handed over as one file, joined to the sample; what no
// recording covers is silence, and said.
class TestExport : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    QString Station() const { return FDir->filePath("XH111"); }
    QString File(const char *name) const {
        return Station() + "/2026 05/XH111_20260517_" + name + ".wma";
    }
    TExportRequest Request(const char *start, qint64 seconds, const char *output) const {
        TExportRequest r;
        r.Station = "XH111";
        r.StationFolders = {Station()};
        r.Start = At(start);
        r.Seconds = seconds;
        r.Output = FDir->filePath(output);
        return r;
    }
    const QDateTime FNow = At("2026-05-18 00:00:00");

private slots:
    void init() { FDir = std::make_unique<QTemporaryDir>(); }

    // Three recordings one after another: 90 s from the middle of the first is exactly 90 s,
    // and every chirp stands where it was put on the air.
    void aCoveredRangeIsExact() {
        const char *names[] = {"100000", "100100", "100200"};
        for (int m = 0; m < 3; ++m)
            Record(File(names[m]), At("2026-05-17 10:00:00").addSecs(60 * m),
                   qint64(m) * 60 * kRate, 60 * kRate);
        const TExportResult r = ExportRange(Request("2026-05-17 10:00:30", 90, "a.wav"), FNow);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QVERIFY(r.Gaps.isEmpty());
        int rate = 0;
        const auto pcm = WavSamples(FDir->filePath("a.wav"), &rate);
        QCOMPARE(rate, kRate);
        QCOMPARE(qint64(pcm.size()), qint64(90) * kRate);
        // The chirps of 10:00:40, 10:01:00 (the first join) ... 10:01:50 (before the second).
        for (int s = 10; s < 90; s += 10)
            QCOMPARE(ChirpAt(pcm, qint64(s) * kRate), qint64(s) * kRate);
    }

    void aMissingMinuteIsSilenceAndListed() {
        Record(File("100000"), At("2026-05-17 10:00:00"), 0, 60 * kRate);
        Record(File("100200"), At("2026-05-17 10:02:00"), 120 * kRate, 60 * kRate);
        const TAppPaths paths = TAppPaths::InFolder(FDir->path());
        QFile conf(paths.DeckSettingsFile(1));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[CONFIG]\nEstaci\xf3n1=XH111\nRuta=" + QFile::encodeName(FDir->path()) + "\n");
        conf.close();
        QTemporaryFile out, err;
        QVERIFY(out.open() && err.open());
        std::FILE *o = fdopen(dup(out.handle()), "w");
        std::FILE *e = fdopen(dup(err.handle()), "w");
        const int code =
            RunExportCommand({"XH111", "2026-05-17T10:00:30", "120", FDir->filePath("hueco.wav")},
                             paths, FNow, o, e);
        std::fclose(o);
        std::fclose(e);
        QCOMPARE(code, 3);
        err.seek(0);
        const QString said = QString::fromUtf8(err.readAll());
        QVERIFY2(said.contains("2026-05-17 10:01:00,000 a 10:02:00,000 (60,000 s)"),
                 qPrintable(said));
        const auto pcm = WavSamples(FDir->filePath("hueco.wav"));
        QCOMPARE(qint64(pcm.size()), qint64(120) * kRate);
        QCOMPARE(Rms(pcm, 30 * kRate, 90 * kRate), 0.0);
        QVERIFY(Rms(pcm, 0, 30 * kRate) > 1000);
        QVERIFY(Rms(pcm, 90 * kRate, 120 * kRate) > 1000);
        QCOMPARE(ChirpAt(pcm, 100 * kRate), qint64(100) * kRate);
        // The gaps are in the file's own description too.
        QFile wav(FDir->filePath("hueco.wav"));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        QVERIFY(wav.readAll().contains("huecos: 2026-05-17 10:01:00,000"));
    }

    // Recordings made before files stated their span: the names place them and the padding
    // of each is cut where the next begins.
    void olderRecordingsJoinByTheirNames() {
        // Made the old way: the codec drops its first frame, so each file starts a frame late
        // and ends with padding; the names tell their minute.
        Record(File("100000"), At("2026-05-17 10:00:00"), 0, 60 * kRate + 2048, false);
        Record(File("100100"), At("2026-05-17 10:01:00"), 60 * kRate, 60 * kRate + 2048, false);
        const TExportResult r = ExportRange(Request("2026-05-17 10:00:30", 60, "b.wav"), FNow);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QVERIFY(r.Gaps.isEmpty());
        const auto pcm = WavSamples(FDir->filePath("b.wav"));
        QCOMPARE(qint64(pcm.size()), qint64(60) * kRate);
        QVERIFY(Rms(pcm, 0, 60 * kRate) > 1000);
    }

    // A recording cut short (the machine lost power): what it holds is used, the rest is a gap.
    void aRecordingCutShortLeavesAListedGap() {
        Record(File("100000"), At("2026-05-17 10:00:00"), 0, 60 * kRate);
        QFile f(File("100000"));
        QVERIFY(f.resize(f.size() / 2));
        const TExportResult r = ExportRange(Request("2026-05-17 10:00:00", 60, "c.wav"), FNow);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QCOMPARE(r.Gaps.size(), 1);
        QVERIFY(r.Gaps.first().first > At("2026-05-17 10:00:20").toMSecsSinceEpoch());
        QCOMPARE(r.Gaps.first().second, At("2026-05-17 10:01:00").toMSecsSinceEpoch());
        QCOMPARE(qint64(WavSamples(FDir->filePath("c.wav")).size()), qint64(60) * kRate);
    }

    // In the recordings' own format: it states its span like they do, so that it too decodes
    // to exactly the range.
    void toWma() {
        Record(File("100000"), At("2026-05-17 10:00:00"), 0, 60 * kRate);
        const TExportResult r = ExportRange(Request("2026-05-17 10:00:05", 20, "d.wma"), FNow);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        const std::string path = FDir->filePath("d.wma").toStdString();
        const TRecordingSpan span = ReadRecordingSpan(path);
        QVERIFY(span.Known);
        QCOMPARE(span.Samples, qint64(20) * kRate);
        QCOMPARE(span.FirstMs, At("2026-05-17 10:00:05").toMSecsSinceEpoch());
        const TDecoded d = DecodeFile(path);
        QVERIFY(d.Frames() >= size_t(20 * kRate));
        std::vector<std::int16_t> pcm(size_t(20 * kRate));
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = std::int16_t(d.Samples[0][i] * 32767);
        QCOMPARE(ChirpAt(pcm, 5 * kRate), qint64(5) * kRate);

        // Its description tells the range and the gaps, as a WAV export's does.
        const TExportResult gap = ExportRange(Request("2026-05-17 10:00:50", 20, "e.wma"), FNow);
        QVERIFY2(gap.Ok, qPrintable(gap.Error));
        const QString comment = Comment(FDir->filePath("e.wma"));
        QVERIFY2(comment.startsWith("XH111 desde 2026-05-17 10:00:50 durante 20 s; huecos: "
                                    "2026-05-17 10:01:00,000 a 10:01:10,000 (10,000 s)"),
                 qPrintable(comment));
        QVERIFY(Comment(path.c_str()).contains("huecos: ninguno"));
        // The rewritten header still decodes to the whole range.
        QVERIFY(DecodeFile(FDir->filePath("e.wma").toStdString()).Frames() >= size_t(20 * kRate));
    }

    // A station folder that holds every kind (a deck switched formats on the way): the joins
    // follow the spans whatever the kind, and an export to any kind states its span and its
    // description and decodes to exactly the range.
    void everyKindJoinsAndExports() {
        const char *names[] = {"100000.wma", "100100.mp3", "100200.opus", "100300.flac"};
        QVERIFY(QDir().mkpath(Station() + "/2026 05"));
        for (int m = 0; m < 4; ++m)
            QVERIFY(
                EncodeRecording((Station() + "/2026 05/XH111_20260517_" + names[m]).toStdString(),
                                Material(qint64(m) * 60 * kRate, 60 * kRate), kRate, 1, 128000,
                                At("2026-05-17 10:00:00").addSecs(60 * m).toMSecsSinceEpoch()));
        const TExportResult r = ExportRange(Request("2026-05-17 10:00:30", 200, "m.wav"), FNow);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QVERIFY(r.Gaps.isEmpty());
        const auto pcm = WavSamples(FDir->filePath("m.wav"));
        QCOMPARE(qint64(pcm.size()), qint64(200) * kRate);
        // Every chirp where it aired, across the three joins of four kinds.
        for (int s = 10; s < 200; s += 10)
            QCOMPARE(ChirpAt(pcm, qint64(s) * kRate), qint64(s) * kRate);

        for (const char *kind : {"wma", "mp3", "opus", "flac"}) {
            const QString name = QString("x.") + kind;
            // 20 s across the MP3-to-Opus join, the first 10 s of it a gap-free range.
            const TExportResult e =
                ExportRange(Request("2026-05-17 10:01:50", 20, qPrintable(name)), FNow);
            QVERIFY2(e.Ok, qPrintable(e.Error));
            const std::string path = FDir->filePath(name).toStdString();
            const TRecordingSpan span = ReadRecordingSpan(path);
            QVERIFY2(span.Known, kind);
            QCOMPARE(span.Samples, qint64(20) * kRate);
            QCOMPARE(span.FirstMs, At("2026-05-17 10:01:50").toMSecsSinceEpoch());
            auto decoder = TAudioDecoder::Open(path, false);
            QVERIFY(decoder);
            std::vector<std::int16_t> clip(size_t(30 * kRate));
            const size_t got = decoder->Read(clip.data(), clip.size());
            if (std::strcmp(kind, "wma") != 0) // WMA ends with a frame of padding
                QCOMPARE(qint64(got), qint64(20) * kRate);
            clip.resize(size_t(20 * kRate));
            QCOMPARE(ChirpAt(clip, 10 * kRate), qint64(10) * kRate);
            QVERIFY2(Comment(FDir->filePath(name)).contains("huecos: ninguno"), kind);
            // Padded only where the container needs the room kept (ASF; MP3's frame).
            if (std::strcmp(kind, "opus") == 0 || std::strcmp(kind, "flac") == 0)
                QVERIFY2(!Comment(FDir->filePath(name), true).endsWith(' ') &&
                             QFileInfo(FDir->filePath(name)).size() > 0,
                         kind);
            if (std::strcmp(kind, "flac") == 0) {
                // The reference decoder takes the blocks as they now stand.
                QProcess flac;
                flac.start("flac", {"-t", "-s", FDir->filePath(name)});
                QVERIFY(flac.waitForFinished(30000));
                QVERIFY2(flac.exitCode() == 0, flac.readAllStandardError().constData());
            }
        }
    }

    // A day of audio passes what a RIFF header's 32 bits can say: such an export is RF64, whose
    // 64-bit sizes FFmpeg reads; a shorter one stays plain RIFF. Checked on a sparse file, so
    // that no gigabytes are written.
    void longExportsAreRf64_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("rf64");
        QTest::newRow("an hour, stereo") << 44100 << 2 << qint64(3600) << false;
        QTest::newRow("a day, mono") << 44100 << 1 << qint64(86400) << true;
        QTest::newRow("a day, stereo") << 44100 << 2 << qint64(86400) << true;
        QTest::newRow("a day at 8 kHz") << 8000 << 1 << qint64(86400) << false;
    }
    void longExportsAreRf64() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(qint64, seconds);
        QFETCH(bool, rf64);
        const qint64 frames = seconds * rate;
        const qint64 data = frames * channels * 2;
        const QByteArray header = WavHeader(rate, channels, frames);
        QCOMPARE(header.startsWith("RF64"), rf64);
        const auto le64 = [&](int at) {
            quint64 v = 0;
            for (int i = 7; i >= 0; --i)
                v = (v << 8) | quint8(header[at + i]);
            return v;
        };
        if (rf64) {
            QCOMPARE(header.mid(12, 4), QByteArray("ds64"));
            QCOMPARE(le64(28), quint64(data));   // 7,620,480,000 for a day of mono
            QCOMPARE(le64(36), quint64(frames)); // samples per channel
        }
        // The file as the export leaves it, its samples a hole in a sparse file.
        const QString path = FDir->filePath("largo.wav");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.write(header) == header.size());
        QVERIFY(out.resize(header.size() + data));
        const qint64 size = out.size();
        out.seek(rf64 ? 20 : 4);
        QByteArray riff;
        for (int i = 0; i < (rf64 ? 8 : 4); ++i)
            riff += char(quint64(size - 8) >> (8 * i));
        out.write(riff);
        out.close();
        AVFormatContext *format = nullptr;
        QVERIFY(avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr,
                                    nullptr) == 0);
        QVERIFY(avformat_find_stream_info(format, nullptr) >= 0);
        const double duration = double(format->duration) / AV_TIME_BASE;
        avformat_close_input(&format);
        QVERIFY2(std::abs(duration - double(seconds)) < 1.0, qPrintable(QString::number(duration)));
        QFile::remove(path);
    }

    // The operator changes the deck's rate and channels for a minute: that minute exports too,
    // converted to the range's rate and channels at its own time, and is listed as converted.
    void aRateChangeExportsEverySpan() {
        Record(File("100000"), At("2026-05-17 10:00:00"), 0, 60 * kRate);
        const QString changed = File("100100");
        QVERIFY(EncodeRecording(changed.toStdString(), MakeTone(22050, 2, 60, 1000, 0.3, 1000, 0.3),
                                22050, 2, 64000, At("2026-05-17 10:01:00").toMSecsSinceEpoch()));
        Record(File("100200"), At("2026-05-17 10:02:00"), 120 * kRate, 60 * kRate);
        const TExportResult r = ExportRange(Request("2026-05-17 10:00:30", 120, "c.wav"), FNow);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QVERIFY(r.Gaps.isEmpty());
        QVERIFY(r.Skipped.isEmpty());
        int rate = 0;
        const auto pcm = WavSamples(FDir->filePath("c.wav"), &rate);
        QCOMPARE(rate, kRate);
        QCOMPARE(qint64(pcm.size()), qint64(120) * kRate);
        const auto tone = [&](double from, double to) {
            const std::vector<float> part(pcm.begin() + qsizetype(from * kRate),
                                          pcm.begin() + qsizetype(to * kRate));
            std::vector<float> scaled(part.size());
            std::transform(part.begin(), part.end(), scaled.begin(),
                           [](float v) { return v / 32768.0f; });
            return ToneAmplitude(scaled, kRate, 1000, 0);
        };
        QVERIFY(tone(29.0, 29.95) < 0.05);
        QVERIFY2(tone(30.02, 31.0) > 0.25, qPrintable(QString::number(tone(30.02, 31.0))));
        QVERIFY(tone(89.0, 89.95) > 0.25);
        QVERIFY(tone(90.05, 91.0) < 0.05);
        // The minutes around it keep their samples' places.
        QCOMPARE(ChirpAt(pcm, qint64(10) * kRate), qint64(10) * kRate);
        QCOMPARE(ChirpAt(pcm, qint64(100) * kRate), qint64(100) * kRate);
        QFile wav(FDir->filePath("c.wav"));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        QVERIFY(wav.readAll().contains("XH111_20260517_100100.wma (sin sellar) (22050 Hz, 2 "
                                       "canales, convertida)"));

        // At a rate asked for, every span is converted to it, in its place.
        TExportRequest at48 = Request("2026-05-17 10:00:30", 120, "d.wav");
        at48.Rate = 48000;
        const TExportResult asked = ExportRange(at48, FNow);
        QVERIFY2(asked.Ok && asked.Gaps.isEmpty(), qPrintable(asked.Error));
        const auto resampled = WavSamples(FDir->filePath("d.wav"), &rate);
        QCOMPARE(rate, 48000);
        QCOMPARE(qint64(resampled.size()), qint64(120) * 48000);
        at48.Rate = 7;
        at48.Output = FDir->filePath("e.wav");
        QVERIFY(!ExportRange(at48, FNow).Ok);
    }

    // A file named like a recording is believed only when it is one of the program's own
    // containers at the station's rate; anything else is set aside and named, and the real
    // recordings around it are exported whole.
    void foreignFilesAreSetAside_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("rate");
        QTest::newRow("WAV at 1 Hz") << "wav" << 1;
        QTest::newRow("WAV at 1.5 GHz") << "wav" << 1500000000;
        QTest::newRow("WAV at the station's rate") << "wav" << kRate;
        QTest::newRow("WMA at another rate") << "wma" << 22050;
    }
    void foreignFilesAreSetAside() {
        QFETCH(QString, kind);
        QFETCH(int, rate);
        Record(File("100000"), At("2026-05-17 10:00:00"), 0, 60 * kRate);
        Record(File("100100"), At("2026-05-17 10:01:00"), 60 * kRate, 60 * kRate);
        // Named as the recording of the second before, so that it comes first.
        const QString foreign = File("095959");
        if (kind == "wav") {
            QFile f(foreign);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const quint32 bytes = 2 * 44100;
            QByteArray h = "RIFF";
            const auto le32 = [](quint32 v) {
                return QByteArray(reinterpret_cast<const char *>(&v), 4);
            };
            const auto le16 = [](quint16 v) {
                return QByteArray(reinterpret_cast<const char *>(&v), 2);
            };
            h += le32(36 + bytes) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) +
                 le32(quint32(rate)) + le32(quint32(rate) * 2) + le16(2) + le16(16) + "data" +
                 le32(bytes);
            f.write(h);
            f.write(QByteArray(bytes, '\x20'));
        } else {
            QVERIFY(EncodeRecording(foreign.toStdString(),
                                    std::vector<std::int16_t>(rate * 60, 500), rate, 1, 32000,
                                    At("2026-05-17 09:59:59").toMSecsSinceEpoch()));
        }
        const TExportResult r = ExportRange(Request("2026-05-17 10:00:10", 100, "x.wav"), FNow);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QVERIFY(r.Gaps.isEmpty());
        QCOMPARE(r.Rate, kRate);
        QCOMPARE(r.Skipped.size(), 1);
        QVERIFY2(r.Skipped.first().startsWith(foreign + ": "), qPrintable(r.Skipped.first()));
        const auto pcm = WavSamples(FDir->filePath("x.wav"));
        QCOMPARE(qint64(pcm.size()), qint64(100) * kRate);
        for (int s = 10; s < 100; s += 20)
            QCOMPARE(ChirpAt(pcm, qint64(s) * kRate), qint64(s) * kRate);
    }

    // A span is believed only where the audio bears it out: one that claims another file's
    // start, more or fewer samples than the file decodes to, or a date far away, gives way to
    // the name's time and the decoded length; what no audio holds is a listed gap.
    void spansGiveWayToTheAudio_data() {
        QTest::addColumn<QString>("claimedFirst");
        QTest::addColumn<qint64>("claimedSeconds");
        QTest::newRow("another file's start") << "2026-05-17 10:10:00" << qint64(60);
        QTest::newRow("ten minutes for one") << "2026-05-17 10:00:00" << qint64(600);
        QTest::newRow("half a minute for one") << "2026-05-17 10:00:00" << qint64(30);
        QTest::newRow("dated 9999") << "9999-01-01 00:00:00" << qint64(60);
    }
    void spansGiveWayToTheAudio() {
        QFETCH(QString, claimedFirst);
        QFETCH(qint64, claimedSeconds);
        const QString file = File("100000");
        LyingRecording(file, 60 * kRate,
                       At(claimedFirst.toLatin1().constData()).toMSecsSinceEpoch(),
                       claimedSeconds * kRate);
        // The whole minute, from where its name says, and nothing after it.
        const TExportResult r = ExportRange(Request("2026-05-17 10:00:10", 70, "x.wav"), FNow);
        QVERIFY2(r.Ok, qPrintable(r.Error));
        QCOMPARE(r.Gaps.size(), 1);
        // (The audio's own end: its last frame of padding included.)
        QVERIFY(std::llabs(r.Gaps.first().first - At("2026-05-17 10:01:00").toMSecsSinceEpoch()) <=
                100);
        const auto pcm = WavSamples(FDir->filePath("x.wav"));
        for (int s = 10; s < 50; s += 10)
            QCOMPARE(ChirpAt(pcm, qint64(s) * kRate), qint64(s) * kRate);
        // "Ir a" finds the moment in it, and the list shows what the audio holds.
        QString path;
        double seconds = 0;
        QVERIFY(
            FindMoment(Station(), At("2026-05-17 10:00:30").toMSecsSinceEpoch(), path, seconds));
        QCOMPARE(path, file);
        QVERIFY(std::abs(seconds - 30.0) < 0.1);
        const TRecordingSpan shown = CheckedRecordingSpan(file);
        QVERIFY(shown.Known);
        QCOMPARE(shown.FirstMs, At("2026-05-17 10:00:00").toMSecsSinceEpoch());
        QVERIFY2(std::abs(shown.LengthMs() - 60000) <= 100,
                 qPrintable(QString::number(shown.LengthMs())));
    }

    void badRequestsChangeNothing_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("output");
        QTest::newRow("future") << "2026-05-18 10:00:00" << qint64(60) << "x.wav";
        QTest::newRow("no length") << "2026-05-17 10:00:00" << qint64(0) << "x.wav";
        QTest::newRow("over a day") << "2026-05-17 10:00:00" << qint64(86401) << "x.wav";
        QTest::newRow("other format") << "2026-05-17 10:00:00" << qint64(60) << "x.mp3";
        QTest::newRow("no folder") << "2026-05-17 10:00:00" << qint64(60) << "no/x.wav";
        QTest::newRow("existing file") << "2026-05-17 10:00:00" << qint64(60) << "existe.wav";
    }
    void badRequestsChangeNothing() {
        QFETCH(QString, start);
        QFETCH(qint64, seconds);
        QFETCH(QString, output);
        QFile existing(FDir->filePath("existe.wav"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("no tocar");
        existing.close();
        TExportRequest r = Request("2026-05-17 10:00:00", seconds, "");
        r.Start = At(start.toLatin1().constData());
        r.Output = FDir->filePath(output);
        const TExportResult result = ExportRange(r, FNow);
        QVERIFY(!result.Ok);
        QVERIFY(!result.Error.isEmpty());
        QVERIFY(output == "existe.wav" || !QFile::exists(r.Output));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("no tocar"));
    }

    // The program itself, from the command line: no window, exit codes for scripts.
    void commandLine() {
        Record(File("100000"), At("2026-05-17 10:00:00"), 0, 60 * kRate);
        const QString program = FDir->filePath("guardavoz");
        QVERIFY(QFile::copy(GUARDAVOZ_PROGRAM, program));
        QFile::setPermissions(program, QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QFile conf(FDir->filePath("Conf0.ini"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[CONFIG]\nEstaci\xf3n1=XH111\nRuta=" + QFile::encodeName(FDir->path()) + "\n");
        conf.close();
        auto run = [&](const QStringList &args, QString *err = nullptr) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove("QT_QPA_PLATFORM"); // it needs no display at all
            env.remove("DISPLAY");
            // A night whose clocks skip an hour, or go through one twice, where one is looked for.
            if (args.size() > 1 &&
                (args.at(1).startsWith("2026-03-29") || args.at(1).startsWith("2026-10-25")))
                env.insert("TZ", "Europe/Madrid");
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(FDir->path());
            p.start(program, QStringList{"--exportar"} + args);
            p.waitForFinished(60000);
            if (err)
                *err = QString::fromUtf8(p.readAllStandardError());
            return p.exitCode();
        };
        QCOMPARE(run({"XH111", "2026-05-17T10:00:10", "30", "ok.wav"}), 0);
        QCOMPARE(qint64(WavSamples(FDir->filePath("ok.wav")).size()), qint64(30) * kRate);
        // In the chain of custody, as a web download is: who, what, what was asked and given.
        QFile activity(TActivityLog::File(FDir->path()));
        QVERIFY(activity.open(QIODevice::ReadOnly));
        QList<QByteArray> fields = activity.readAll().trimmed().split('\t');
        QVERIFY(fields.size() == 9 && fields[5].startsWith("2026-05-17T10:00:10"));
        fields.removeAt(5);
        QCOMPARE(fields.mid(1), QList<QByteArray>({"consola", "local", "exportación", "XH111", "30",
                                                   "wav", "30"}));
        QString err;
        QCOMPARE(run({"XH111", "2026-05-17T10:00:50", "30", "hueco.wma"}, &err), 3);
        QVERIFY2(err.contains("10:01:00,000 a 10:01:20,000"), qPrintable(err));
        QCOMPARE(run({"OTRA", "2026-05-17T10:00:10", "30", "x.wav"}, &err), 2);
        QVERIFY(err.contains("Estación desconocida: OTRA"));
        QCOMPARE(run({"XH111", "ayer", "30", "x.wav"}), 2);
        // A moment named exactly, as the web takes it: in UTC, or with its offset.
        const QDateTime utc = At("2026-05-17 10:00:10").toUTC();
        QCOMPARE(run({"XH111", utc.toString(Qt::ISODate), "10", "utc.wav"}), 0);
        const std::vector<std::int16_t> whole = WavSamples(FDir->filePath("ok.wav"));
        QVERIFY(WavSamples(FDir->filePath("utc.wav")) ==
                std::vector<std::int16_t>(whole.begin(), whole.begin() + 10 * kRate));
        QCOMPARE(
            run({"XH111", utc.toOffsetFromUtc(3600).toString(Qt::ISODate), "10", "desfase.wav"}),
            0);
        QVERIFY(WavSamples(FDir->filePath("desfase.wav")) == WavSamples(FDir->filePath("utc.wav")));
        // At a rate asked for.
        QCOMPARE(run({"XH111", "2026-05-17T10:00:10", "10", "r.wav", "22050"}), 0);
        int asked = 0;
        QCOMPARE(qint64(WavSamples(FDir->filePath("r.wav"), &asked).size()), qint64(10) * 22050);
        QCOMPARE(asked, 22050);
        QCOMPARE(run({"XH111", "2026-05-17T10:00:10", "10", "r2.wav", "rapido"}, &err), 2);
        QVERIFY2(err.contains("Muestreo no válido: rapido"), qPrintable(err));
        // The autumn's repeated hour: the first pass, and how to name the second.
        QCOMPARE(run({"XH111", "2026-10-25T02:00:05", "10", "otono.wav"}, &err), 3);
        QVERIFY2(err.contains("La hora 2026-10-25T02:00:05 se repite esa noche: se exporta la "
                              "primera vez (2026-10-25T02:00:05+02:00); para la segunda, use "
                              "2026-10-25T02:00:05+01:00."),
                 qPrintable(err));
        QCOMPARE(run({"XH111", "2026-10-25T02:00:05+01:00", "10", "otono.wav"}, &err), 3);
        QVERIFY2(!err.contains("se repite"), qPrintable(err));
        // What the command refuses, and how it exits.
        struct TCase {
            QStringList Args;
            int Code;
            QString Said;
        };
        const QList<TCase> refused = {
            {{"XH111", "2026-05-17T10:00:10", "30", "no/hay/carpeta.wav"},
             1,
             "No se puede escribir en la carpeta"},
            {{"XH111", "2026-03-29T02:30:00", "30", "salto.wav"},
             2,
             "La hora 02:30:00 no existe el 2026-03-29"},
            {{"XH111", "-2026-05-17T10:00:10", "30", "negativo.wav"}, 2, "Fecha y hora no válidas"},
            {{"XH111", "2026-05-17T10:00:10", "30", "XH111/2026 05/XH111_20260517_100500.wma"},
             2,
             "no puede quedar entre las grabaciones de la estación"},
        };
        for (const TCase &c : refused) {
            QCOMPARE(run(c.Args, &err), c.Code);
            QVERIFY2(err.contains(c.Said), qPrintable(err));
            QVERIFY(!QFile::exists(FDir->filePath(c.Args.last())));
        }
        QCOMPARE(run({"XH111", "2026-05-17T10:00:10", "30", "ok.wav"}, &err), 2);
        QVERIFY(err.contains("ya existe"));
        // The station's name in another case finds it.
        QCOMPARE(run({"xh111", "2026-05-17T10:00:20", "10", "caso.wav"}), 0);
        QCOMPARE(qint64(WavSamples(FDir->filePath("caso.wav")).size()), qint64(10) * kRate);
        // A range that no recording touches writes nothing and says so.
        QCOMPARE(run({"XH111", "2026-05-17T09:00:00", "30", "nada.wav"}, &err), 3);
        QVERIFY2(err.contains("No hay grabaciones de XH111 entre 2026-05-17 09:00:00 y 09:00:30"),
                 qPrintable(err));
        QVERIFY(!QFile::exists(FDir->filePath("nada.wav")));
    }
};

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
