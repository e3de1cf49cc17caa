#include "AudioLib.h"

#include "AudioTestUtil.h"
#include "MonitorRecorder.h"
#include "PulseTestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

const QString RealFiles = QStringLiteral(TEST_DATA "/wma-real");

// Every sample of a decode stream from where it stands to the end.
std::vector<std::int16_t> ReadAll(HSTREAM stream) {
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> block(8192);
    for (;;) {
        const DWORD got = ChannelGetData(stream, block.data(), DWORD(block.size() * 2));
        if (got == DWORD(-1) || got == 0)
            break;
        all.insert(all.end(), block.begin(), block.begin() + got / 2);
    }
    return all;
}

struct TSyncLog {
    std::mutex Mutex;
    std::vector<std::pair<DWORD, double>> Calls; // type, position in seconds when called
    HSTREAM Stream = 0;
    std::atomic<int> Ends{0};
};

void LogPos(HSYNC, DWORD channel, DWORD, void *user) {
    auto *log = static_cast<TSyncLog *>(user);
    std::lock_guard lock(log->Mutex);
    log->Calls.emplace_back(SYNC_POS,
                            ChannelBytes2Seconds(channel, ChannelGetPosition(channel, POS_BYTE)));
}

void LogEnd(HSYNC, DWORD channel, DWORD, void *user) {
    auto *log = static_cast<TSyncLog *>(user);
    {
        std::lock_guard lock(log->Mutex);
        log->Calls.emplace_back(
            SYNC_END, ChannelBytes2Seconds(channel, ChannelGetPosition(channel, POS_BYTE)));
    }
    ++log->Ends;
}

} // namespace

class TestPlayStream : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    std::vector<std::int16_t> FSweep; // 20 s, 44100 Hz stereo
    QString FSweepFile;

    QString Path(const QString &name) const { return FDir.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        FSweep = MakeSweep(44100, 2, 20);
        FSweepFile = Path("sweep.wma");
        QVERIFY(EncodeWma(FSweepFile.toStdString(), FSweep, 44100, 2, 128000));
        QVERIFY(
            EncodeWma(Path("mono22.wma").toStdString(), MakeSweep(22050, 1, 12), 22050, 1, 64000));
        for (const char *kind : {"sweep.mp3", "sweep.flac"})
            QVERIFY(EncodeRecording(Path(kind).toStdString(), FSweep, 44100, 2, 128000, 1));
    }

    // Files made by other encoders open; a prescanned length is exactly what reading
    // straight through gives, and a header's length is close to it.
    void opensFilesOfOtherEncoders_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("rate");
        for (const QString &name : QDir(RealFiles).entryList({"*.wma", "*.asf"}))
            QTest::newRow(name.toLatin1())
                << RealFiles + "/" + name << (name.contains("silence") ? 48000 : 44100);
    }
    void opensFilesOfOtherEncoders() {
        QFETCH(QString, file);
        QFETCH(int, rate);
        const HSTREAM scanned = StreamCreateFile(false, file.toUtf8().constData(), 0, 0,
                                                 STREAM_DECODE | STREAM_PRESCAN);
        QVERIFY(scanned);
        const QWORD length = ChannelGetLength(scanned, POS_BYTE);
        const auto all = ReadAll(scanned);
        QCOMPARE(QWORD(all.size() * 2), length);
        QCOMPARE(ChannelGetPosition(scanned, POS_BYTE), length);
        QCOMPARE(ChannelIsActive(scanned), ACTIVE_STOPPED);
        QCOMPARE(ChannelSeconds2Bytes(scanned, 1.0), QWORD(rate) * 4);
        QVERIFY(StreamFree(scanned));

        const HSTREAM plain =
            StreamCreateFile(false, file.toUtf8().constData(), 0, 0, STREAM_DECODE);
        QVERIFY(plain);
        const double seconds = ChannelBytes2Seconds(plain, ChannelGetLength(plain, POS_BYTE));
        QVERIFY2(std::abs(seconds - double(length) / 4 / rate) < 0.2,
                 qPrintable(QString::number(seconds)));
        StreamFree(plain);
    }

    // A seek lands on the very sample asked for: what is read after it is what reading
    // straight through gives there, forwards and backwards, in our files and others'.
    void seekIsSampleExact_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("mono");
        QTest::newRow("ours, stereo") << FSweepFile << false;
        QTest::newRow("ours, as mono") << FSweepFile << true;
        QTest::newRow("ours, 22050 mono") << Path("mono22.wma") << false;
        QTest::newRow("lossless") << RealFiles + "/taglib-lossless.wma" << false;
        QTest::newRow("48 kHz") << RealFiles + "/taglib-silence-1.wma" << false;
        QTest::newRow("ours, MP3") << Path("sweep.mp3") << false;
        QTest::newRow("ours, FLAC") << Path("sweep.flac") << false;
    }
    void seekIsSampleExact() {
        QFETCH(QString, file);
        QFETCH(bool, mono);
        const DWORD flags = STREAM_DECODE | (mono ? SAMPLE_MONO : 0);
        const HSTREAM straight = StreamCreateFile(false, file.toUtf8().constData(), 0, 0, flags);
        QVERIFY(straight);
        const auto all = ReadAll(straight);
        StreamFree(straight);
        const size_t channels = mono ? 1 : (file.contains("22") ? 1 : 2);
        const std::int64_t frames = std::int64_t(all.size() / channels);
        QVERIFY(frames > 44100);

        const HSTREAM stream =
            StreamCreateFile(false, file.toUtf8().constData(), 0, 0, flags | STREAM_PRESCAN);
        QVERIFY(stream);
        QCOMPARE(ChannelGetLength(stream, POS_BYTE), QWORD(all.size() * 2));
        std::vector<std::int16_t> block(4000 * channels);
        const std::int64_t targets[] = {frames / 2, 1, 2047,           2048,       frames - 5000,
                                        44100 + 17, 0, frames / 3 + 1, frames - 1, frames / 2 + 3};
        for (std::int64_t target : targets) {
            QVERIFY(ChannelSetPosition(stream, QWORD(target) * channels * 2, POS_BYTE));
            QCOMPARE(ChannelGetPosition(stream, POS_BYTE), QWORD(target) * channels * 2);
            const DWORD got = ChannelGetData(stream, block.data(), DWORD(block.size() * 2));
            const size_t expected =
                std::min<size_t>(block.size(), all.size() - size_t(target) * channels);
            QCOMPARE(size_t(got / 2), expected);
            QVERIFY2(std::equal(block.begin(), block.begin() + long(expected),
                                all.begin() + long(size_t(target) * channels)),
                     qPrintable(QStringLiteral("at sample %1").arg(target)));
        }
        // At the end exactly, nothing is left; beyond it the position is refused.
        QVERIFY(ChannelSetPosition(stream, QWORD(frames) * channels * 2, POS_BYTE));
        QCOMPARE(ChannelGetData(stream, block.data(), 100), DWORD(-1));
        QVERIFY(!ChannelSetPosition(stream, QWORD(frames + 1) * channels * 2 + 4096, POS_BYTE));
        StreamFree(stream);
    }

    // Our recordings: the decoded samples are those written (within the codec's loss), and
    // a recording cut short (no length in its header, a half-written last packet) opens with
    // the length of what it holds.
    void recordingsAndCutRecordings() {
        const HSTREAM stream = StreamCreateFile(false, FSweepFile.toUtf8().constData(), 0, 0,
                                                STREAM_DECODE | STREAM_PRESCAN);
        QVERIFY(stream);
        const double seconds = ChannelBytes2Seconds(stream, ChannelGetLength(stream, POS_BYTE));
        QVERIFY2(std::abs(seconds - 20.0) < 0.1, qPrintable(QString::number(seconds)));
        StreamFree(stream);

        QFile whole(FSweepFile);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile cut(Path("cut.wma"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() / 2 + 333));
        cut.close();
        const HSTREAM half = StreamCreateFile(false, cut.fileName().toUtf8().constData(), 0, 0,
                                              STREAM_DECODE | STREAM_PRESCAN);
        QVERIFY(half);
        const QWORD length = ChannelGetLength(half, POS_BYTE);
        const auto all = ReadAll(half);
        QCOMPARE(QWORD(all.size() * 2), length);
        const double halfSeconds = ChannelBytes2Seconds(half, length);
        QVERIFY2(halfSeconds > 9 && halfSeconds < 10.5, qPrintable(QString::number(halfSeconds)));
        StreamFree(half);
    }

    // A file deleted while its stream is open can still be read and positioned, back to its
    // start too.
    void deletedWhileOpen() {
        const QString copy = Path("borrado.wma");
        QVERIFY(QFile::copy(FSweepFile, copy));
        const HSTREAM straight =
            StreamCreateFile(false, FSweepFile.toUtf8().constData(), 0, 0, STREAM_DECODE);
        const auto all = ReadAll(straight);
        StreamFree(straight);
        const HSTREAM stream =
            StreamCreateFile(false, copy.toUtf8().constData(), 0, 0, STREAM_DECODE);
        QVERIFY(stream);
        QVERIFY(QFile::remove(copy));
        std::vector<std::int16_t> block(4000);
        for (const double at : {12.0, 0.0, 3.5}) {
            const QWORD bytes = ChannelSeconds2Bytes(stream, at);
            QVERIFY(ChannelSetPosition(stream, bytes, POS_BYTE));
            QCOMPARE(ChannelGetData(stream, block.data(), 8000), DWORD(8000));
            QVERIFY(std::equal(block.begin(), block.end(), all.begin() + long(bytes / 2)));
        }
        StreamFree(stream);
    }

    // What is no audio file opens no stream.
    void refusesWhatIsNoAudio() {
        QFile empty(Path("empty.wma"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFile text(Path("text.wma"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Esto no es audio.\n");
        text.close();
        for (const QString &path :
             {empty.fileName(), text.fileName(), Path("missing.wma"), FDir.path()})
            QCOMPARE(StreamCreateFile(false, path.toUtf8().constData(), 0, 0, STREAM_DECODE), 0u);
        QCOMPARE(StreamCreateFile(false, nullptr, 0, 0, STREAM_DECODE), 0u);
        // A capture's handle is no stream, and a freed stream's handle names nothing.
        const HSTREAM stream =
            StreamCreateFile(false, FSweepFile.toUtf8().constData(), 0, 0, STREAM_DECODE);
        QVERIFY(stream);
        QVERIFY(StreamFree(stream));
        QVERIFY(!StreamFree(stream));
        QCOMPARE(ChannelGetLength(stream, POS_BYTE), POS_INVALID);
        QCOMPARE(ChannelGetLevel(stream), LEVEL_INVALID);
        QVERIFY(ChannelBytes2Seconds(stream, 0) < 0);
    }

    // Playing into a sink: what comes out of it is the file's sound at the volume set; the
    // position sync comes at its place, the end sync at the end, and then the stream stops.
    void playsIntoTheOutput() {
        const auto tone = MakeTone(44100, 2, 2.0, 1000, 0.5, 1000, 0.5);
        const QString file = Path("tone.wma");
        QVERIFY(EncodeWma(file.toStdString(), tone, 44100, 2, 128000));
        // Device 2 is the server's first output, gv_a.
        QVERIFY(Init(2, 44100, 0, nullptr, nullptr));
        QCOMPARE(GetDevice(), 2u);
        TMonitorRecorder monitor(QStringLiteral("gv_a.monitor"));
        QVERIFY(monitor.Ok());
        QTRY_VERIFY_WITH_TIMEOUT(!monitor.Channel(0).empty(), 5000);

        const HSTREAM stream = StreamCreateFile(false, file.toUtf8().constData(), 0, 0, 0);
        QVERIFY(stream);
        QCOMPARE(ChannelGetDevice(stream), 2u);
        QCOMPARE(ChannelIsActive(stream), ACTIVE_STOPPED);
        QCOMPARE(ChannelGetLevel(stream), LEVEL_INVALID);
        TSyncLog log;
        // A check that fails returns early: the stream goes before the log its syncs write to.
        auto release = qScopeGuard([stream] { StreamFree(stream); });
        QVERIFY(ChannelSetSync(stream, SYNC_POS, ChannelSeconds2Bytes(stream, 1.0), LogPos, &log));
        QVERIFY(ChannelSetSync(stream, SYNC_END, 0, LogEnd, &log));
        QVERIFY(ChannelSetAttribute(stream, ATTRIB_VOL, 0.5f));
        QVERIFY(ChannelUpdate(stream, 0));
        const size_t before = monitor.Channel(0).size();
        QVERIFY(ChannelPlay(stream, false));
        QCOMPARE(ChannelIsActive(stream), ACTIVE_PLAYING);
        // The level is that of the file (the volume does not change it): -6 dB of full scale.
        QTRY_VERIFY_WITH_TIMEOUT(
            ChannelGetLevel(stream) != 0 && ChannelGetLevel(stream) != LEVEL_INVALID, 3000);
        const DWORD level = ChannelGetLevel(stream);
        QVERIFY2(std::abs(int(level & 0xFFFF) - 16384) < 1200,
                 qPrintable(QString::number(level & 0xFFFF)));
        QVERIFY(std::abs(int(level >> 16) - 16384) < 1200);
        QTRY_COMPARE_WITH_TIMEOUT(log.Ends.load(), 1, 6000);
        QCOMPARE(ChannelIsActive(stream), ACTIVE_STOPPED);
        // At the end, within the header's rounding of the length.
        QVERIFY(std::abs(ChannelBytes2Seconds(stream, ChannelGetPosition(stream, POS_BYTE)) -
                         ChannelBytes2Seconds(stream, ChannelGetLength(stream, POS_BYTE))) < 0.1);
        {
            std::lock_guard lock(log.Mutex);
            QCOMPARE(log.Calls.size(), size_t(2));
            QCOMPARE(log.Calls[0].first, SYNC_POS);
            QVERIFY(std::abs(log.Calls[0].second - 1.0) < 0.1);
            QCOMPARE(log.Calls[1].first, SYNC_END);
        }
        QTest::qWait(400); // the server's buffer drains into the monitor
        const auto heard = monitor.Channel(0);
        const std::vector<float> played(heard.begin() + long(before), heard.end());
        const double amplitude = ToneAmplitude(played, 44100, 1000, 0.0);
        // About two seconds of the tone at half volume: 0.25 over the whole span, less what
        // the span holds beyond the tone.
        QVERIFY2(Db(amplitude) > Db(0.25) - 3 && Db(amplitude) < Db(0.25) + 0.5,
                 qPrintable(QString::number(Db(amplitude))));
        monitor.Stop();

        // Paused: the position stands still and there is no level; Play resumes.
        QVERIFY(ChannelSetPosition(stream, 0, POS_BYTE));
        QVERIFY(ChannelPlay(stream, false));
        QTest::qWait(300);
        QVERIFY(ChannelPause(stream));
        QCOMPARE(ChannelIsActive(stream), ACTIVE_PAUSED);
        QCOMPARE(ChannelGetLevel(stream), LEVEL_INVALID);
        const QWORD paused = ChannelGetPosition(stream, POS_BYTE);
        QVERIFY(paused > 0);
        QTest::qWait(200);
        QCOMPARE(ChannelGetPosition(stream, POS_BYTE), paused);
        QVERIFY(!ChannelPause(stream));

        // A seek while playing: the position reads what is heard, the target, not what the
        // server was handed ahead of it.
        QVERIFY(ChannelPlay(stream, false));
        QTest::qWait(300);
        QVERIFY(ChannelSetPosition(stream, ChannelSeconds2Bytes(stream, 0.5), POS_BYTE));
        QVERIFY(std::abs(ChannelBytes2Seconds(stream, ChannelGetPosition(stream, POS_BYTE)) - 0.5) <
                0.03);
        QTest::qWait(300);
        const double later = ChannelBytes2Seconds(stream, ChannelGetPosition(stream, POS_BYTE));
        QVERIFY2(later > 0.7 && later < 0.9, qPrintable(QString::number(later)));
        QVERIFY(ChannelPause(stream));

        // Looping: the end sync comes at every pass and the stream goes on.
        QCOMPARE(ChannelFlags(stream, SAMPLE_LOOP, SAMPLE_LOOP) & SAMPLE_LOOP, SAMPLE_LOOP);
        QVERIFY(ChannelSetPosition(stream, ChannelSeconds2Bytes(stream, 1.7), POS_BYTE));
        const int ends = log.Ends.load();
        QVERIFY(ChannelPlay(stream, false));
        QTRY_COMPARE_WITH_TIMEOUT(log.Ends.load(), ends + 2, 5000);
        QCOMPARE(ChannelIsActive(stream), ACTIVE_PLAYING);
        QVERIFY(ChannelStop(stream));
        QCOMPARE(ChannelIsActive(stream), ACTIVE_STOPPED);

        // A slide ends with its sync; setting the value at once ends it too.
        QVERIFY(!ChannelIsSliding(stream, ATTRIB_VOL));
        QVERIFY(ChannelSlideAttribute(stream, ATTRIB_VOL, 0.0f, 100));
        QVERIFY(ChannelIsSliding(stream, ATTRIB_VOL));
        QTRY_VERIFY_WITH_TIMEOUT(!ChannelIsSliding(stream, ATTRIB_VOL), 2000);

        // Free releases the device's streams.
        QVERIFY(Free());
        QCOMPARE(ChannelIsActive(stream), ACTIVE_STOPPED);
        QCOMPARE(ChannelGetLength(stream, POS_BYTE), POS_INVALID);
        QCOMPARE(GetDevice(), DWORD(-1));
        QVERIFY(!SetDevice(2));
    }

    void soundsAtOnceAndThePositionFollowsIt() {
        // An idle output: Play sounds within 150 ms, the position moves within 100 ms of it, and
        // from then on it is within 20 ms of what the output's monitor captures.
        const auto tone = MakeTone(44100, 2, 3.0, 1000, 0.5, 1000, 0.5);
        const QString file = Path("at-once.wma");
        QVERIFY(EncodeWma(file.toStdString(), tone, 44100, 2, 128000));
        QVERIFY(Init(2, 44100, 0, nullptr, nullptr));
        // The monitor's blocks come often, so its times are close; and the output renders little
        // ahead of time: audio it renders again for a new stream (which the monitor's client
        // already had) would shift the monitor's view by as much.
        RecordSetFragmentMs(20);
        TMonitorRecorder monitor(QStringLiteral("gv_a.monitor"));
        RecordSetFragmentMs(200);
        QVERIFY(monitor.Ok());
        QTRY_VERIFY_WITH_TIMEOUT(monitor.Frames() > 44100 / 2, 5000);
        for (int trial = 0; trial < 3; ++trial) {
            QTest::qWait(1000); // the output idles
            const HSTREAM stream = StreamCreateFile(false, file.toUtf8().constData(), 0, 0, 0);
            QVERIFY(stream);
            const size_t before = monitor.Frames();
            const double played = TMonitorRecorder::Now();
            QVERIFY(ChannelPlay(stream, false));
            std::vector<std::pair<double, double>> seen; // when, position in seconds
            while (TMonitorRecorder::Now() - played < 1.5) {
                seen.emplace_back(
                    TMonitorRecorder::Now(),
                    ChannelBytes2Seconds(stream, ChannelGetPosition(stream, POS_BYTE)));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            QTest::qWait(300); // the monitor's last blocks
            const auto heard = monitor.Channel(0, before);
            const auto loud = std::find_if(heard.begin(), heard.end(),
                                           [](float v) { return std::abs(v) > 0.05f; });
            QVERIFY(loud != heard.end());
            const double sounded =
                monitor.CaptureTime(before + size_t(loud - heard.begin())) - played;
            QVERIFY2(sounded < 0.15, qPrintable(QString("sounded %1 s after Play").arg(sounded)));
            const auto moved =
                std::find_if(seen.begin(), seen.end(), [](const auto &s) { return s.second > 0; });
            QVERIFY(moved != seen.end());
            QVERIFY2(moved->first - played < 0.1,
                     qPrintable(QString("moved %1 s after Play").arg(moved->first - played)));
            double worst = 0;
            for (const auto &[when, position] : seen)
                if (when - played >= 0.1)
                    worst = std::max(worst, std::abs(position - (when - played - sounded)));
            QVERIFY2(
                worst < 0.02,
                qPrintable(
                    QString("%1 s off what is heard (sounded at %2 s)").arg(worst).arg(sounded)));
            QVERIFY(StreamFree(stream));
        }
        monitor.Stop();
        QVERIFY(Free());
    }

    // The level is that of the sound being heard, not of what the output was handed ahead of
    // it: a tone that stops at 1 s reads loud up to there and silent after.
    void levelFollowsWhatIsHeard() {
        auto pcm = MakeTone(44100, 2, 2.0, 1000, 0.5, 1000, 0.5);
        std::fill(pcm.begin() + 44100 * 2, pcm.end(), 0);
        const QString file = Path("tono y silencio.wma");
        QVERIFY(EncodeWma(file.toStdString(), pcm, 44100, 2, 128000));
        QVERIFY(Init(2, 44100, 0, nullptr, nullptr));
        const HSTREAM stream = StreamCreateFile(false, file.toUtf8().constData(), 0, 0, 0);
        QVERIFY(stream);
        QVERIFY(ChannelUpdate(stream, 0));
        QVERIFY(ChannelPlay(stream, false));
        int loud = 0, quiet = 0;
        while (ChannelIsActive(stream) != ACTIVE_STOPPED) {
            const double at = ChannelBytes2Seconds(stream, ChannelGetPosition(stream, POS_BYTE));
            const DWORD level = ChannelGetLevel(stream);
            if (level == LEVEL_INVALID)
                break;
            // The output's queue is about a tenth of a second: these edges are inside it.
            if (at > 0.2 && at < 0.95) {
                QVERIFY2((level & 0xFFFF) > 10000, qPrintable(QString::number(at)));
                ++loud;
            } else if (at > 1.08 && at < 1.8) {
                QVERIFY2((level & 0xFFFF) < 300, qPrintable(QString::number(at)));
                ++quiet;
            }
            QTest::qWait(5);
        }
        QVERIFY(loud > 20 && quiet > 20);
        QVERIFY(Free());
    }

    // A chained file follows the first one's own samples with no break: the first file's
    // padding after its stated end is never heard, and positions, lengths and the end sync
    // follow the file being heard. A seek before the switch is heard stays in the first file.
    // Recordings of one kind or of two (a deck switched formats at a change of files).
    void chainsIntoTheNextFileWithoutABreak_data() {
        QTest::addColumn<QString>("firstKind");
        QTest::addColumn<QString>("secondKind");
        QTest::newRow("WMA into WMA") << "wma"
                                      << "wma";
        QTest::newRow("WMA into MP3") << "wma"
                                      << "mp3";
        QTest::newRow("Opus into FLAC") << "opus"
                                        << "flac";
    }
    void chainsIntoTheNextFileWithoutABreak() {
        QFETCH(QString, firstKind);
        QFETCH(QString, secondKind);
        const int rate = 44100;
        const qint64 frames = 66150; // 1.5 s, then 2 s
        const QString pair = "cadena_" + firstKind + "_" + secondKind;
        const QString first = Path(pair + "_1." + firstKind);
        const QString second = Path(pair + "_2." + secondKind);
        // The first file opens with half a second of silence: the server rewinds the sink when
        // a stream starts, and its monitor can skip what it had already handed over (0.1 s here,
        // at most a capture block), which must fall on silence, not on the tone measured.
        auto opening = MakeTone(rate, 2, 1.5, 1000, 0.5, 1000, 0.5);
        std::fill_n(opening.begin(), rate / 2 * 2, std::int16_t(0));
        QVERIFY(EncodeRecording(first.toStdString(), opening, rate, 2, 128000, 0));
        QVERIFY(EncodeRecording(second.toStdString(),
                                MakeTone(rate, 2, 2.0, 1000, 0.5, 1000, 0.5, frames), rate, 2,
                                128000, 1500));
        QVERIFY(Init(2, 44100, 0, nullptr, nullptr));
        TMonitorRecorder monitor(QStringLiteral("gv_a.monitor"));
        QVERIFY(monitor.Ok());
        QTRY_VERIFY_WITH_TIMEOUT(!monitor.Channel(0).empty(), 5000);

        const HSTREAM stream = StreamCreateFile(false, first.toUtf8().constData(), 0, 0, 0);
        QVERIFY(stream);
        const QWORD firstLength = ChannelGetLength(stream, POS_BYTE);
        TSyncLog log;
        auto release = qScopeGuard([stream] { StreamFree(stream); });
        QVERIFY(ChannelSetSync(stream, SYNC_END, 0, LogEnd, &log));
        QVERIFY(ChannelUpdate(stream, 0));
        QVERIFY(!StreamChainFile(stream, Path("no existe.wma").toUtf8().constData(), 0, 0));
        QVERIFY(StreamChainFile(stream, second.toUtf8().constData(), QWORD(frames) * 4, 0));
        const size_t before = monitor.Channel(0).size();
        QVERIFY(ChannelPlay(stream, false));
        DWORD file = 9;
        QVERIFY(ChannelGetPlace(stream, &file) < QWORD(frames) * 4);
        QCOMPARE(file, 0u);
        QTRY_VERIFY_WITH_TIMEOUT((ChannelGetPlace(stream, &file), file == 1u), 5000);
        QVERIFY(ChannelGetPlace(stream, &file) < QWORD(rate) * 4 / 2);
        QVERIFY(ChannelGetLength(stream, POS_BYTE) != firstLength);
        QTRY_COMPARE_WITH_TIMEOUT(log.Ends.load(), 1, 6000);
        QTest::qWait(400); // the server's buffer drains into the monitor
        const auto heard = monitor.Channel(0);
        // The tone, from its first loud 5 ms to its last, holds no quiet 5 ms (the first file's
        // padding would be one) and lasts the two files' own 3 s of it.
        const size_t window = 220;
        std::vector<double> rms;
        for (size_t at = before; at + window <= heard.size(); at += window) {
            double sum = 0;
            for (size_t i = at; i < at + window; ++i)
                sum += double(heard[i]) * heard[i];
            rms.push_back(std::sqrt(sum / window));
        }
        const auto loud = [](double v) { return v > 0.2; };
        const auto from = std::find_if(rms.begin(), rms.end(), loud);
        const auto to = std::find_if(rms.rbegin(), rms.rend(), loud).base();
        QVERIFY(from < to);
        const double seconds = double(to - from) * window / 44100.0;
        // A loaded machine can drop a fragment of the monitor's capture (never add one): short
        // by up to that, never longer. A break shows as a quiet window.
        QVERIFY2(seconds > 2.93 && seconds < 3.02, qPrintable(QString::number(seconds)));
        QVERIFY(std::all_of(from, to, loud));
        QVERIFY(StreamFree(stream));

        // Sought back before the switch is heard (with 1.5 s files it is decoded at once): the
        // position is the first file's, and the second still follows it.
        const HSTREAM again = StreamCreateFile(false, first.toUtf8().constData(), 0, 0, 0);
        QVERIFY(again);
        QVERIFY(ChannelUpdate(again, 0));
        QVERIFY(StreamChainFile(again, second.toUtf8().constData(), QWORD(frames) * 4, 0));
        QVERIFY(ChannelPlay(again, false));
        // The place moves on in real time: a loaded machine may run on between the seek and the
        // reading, so the bound is what the clock allows, never less than the seek.
        QElapsedTimer sinceSeek;
        sinceSeek.start();
        QVERIFY(ChannelSetPosition(again, ChannelSeconds2Bytes(again, 1.0), POS_BYTE));
        const double at = ChannelBytes2Seconds(again, ChannelGetPlace(again, &file));
        const double ran = double(sinceSeek.elapsed()) / 1000.0;
        QCOMPARE(file, 0u);
        QVERIFY2(at > 0.97 && at < 1.03 + ran, qPrintable(QString::number(at)));
        QCOMPARE(ChannelGetLength(again, POS_BYTE), firstLength);
        // Once the second file is heard, its place is at most what played since the last
        // reading that was still in the first.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        double second_at = -1;
        for (int i = 0; i < 500 && second_at < 0; ++i) {
            const QWORD place = ChannelGetPlace(again, &file);
            if (file == 1u) {
                second_at = ChannelBytes2Seconds(again, place);
                QVERIFY2(second_at < 0.05 + double(sinceFirst.elapsed()) / 1000.0,
                         qPrintable(QString::number(second_at)));
            } else {
                sinceFirst.restart();
                QTest::qWait(10);
            }
        }
        QVERIFY(second_at >= 0);
        QVERIFY(Free());
    }

    // Files that are no audio container are refused at once: a playlist naming a FIFO (which
    // would block the opener for good) or another local file, and a FIFO itself.
    void playlistsAndFifosAreRefused_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("ffconcat naming a FIFO") << QByteArray("ffconcat version 1.0\nfile tubo\n");
        QTest::newRow("ffconcat naming a recording")
            << QByteArray("ffconcat version 1.0\nfile sweep.wma\n");
        QTest::newRow("HLS naming a FIFO")
            << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ntubo\n#EXT-X-ENDLIST\n");
        QTest::newRow("a FIFO itself") << QByteArray();
    }
    void playlistsAndFifosAreRefused() {
        QFETCH(QByteArray, content);
        const QString fifo = Path("tubo");
        QFile::remove(fifo);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QString file = fifo;
        if (!content.isEmpty()) {
            file = Path("lista.wma");
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        }
        QVERIFY(Init(0, 44100, 0, nullptr, nullptr));
        // On a thread of its own, so that a hang shows as a failure rather than a stuck test.
        auto opened = std::make_shared<std::atomic<int>>(-1);
        std::thread([opened, name = file.toUtf8()] {
            const HSTREAM stream = StreamCreateFile(false, name.constData(), 0, 0, 0);
            opened->store(stream ? 1 : 0);
            if (stream)
                StreamFree(stream);
        }).detach();
        QTRY_VERIFY_WITH_TIMEOUT(opened->load() >= 0, 5000);
        QCOMPARE(opened->load(), 0);
        QVERIFY(Free());
    }

    // A file at a very low rate (under 2048 Hz) plays: its buffer holds whole chunks.
    void aVeryLowRatePlays() {
        const QString file = Path("lento.wav");
        QVERIFY(WriteWav(file.toStdString(), MakeTone(1000, 1, 3.0, 100, 0.5, 100, 0.5), 1000, 1));
        QVERIFY(Init(2, 44100, 0, nullptr, nullptr));
        const HSTREAM stream = StreamCreateFile(false, file.toUtf8().constData(), 0, 0, 0);
        QVERIFY(stream);
        QVERIFY(ChannelPlay(stream, false));
        QTRY_VERIFY_WITH_TIMEOUT(
            ChannelBytes2Seconds(stream, ChannelGetPosition(stream, POS_BYTE)) > 0.5, 8000);
        QVERIFY(Free());
    }

    // A header whose length was damaged (a bit flipped in the stated duration: thousands of
    // years) is not believed: the length is measured.
    void aDamagedHeaderLengthIsMeasured() {
        QFile source(FSweepFile);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        // The file properties object; its play duration (100 ns units) is 64 bytes in.
        const QByteArray guid("\xa1\xdc\xab\x8c\x47\xa9\xcf\x11\x8e\xe4\x00\xc0\x0c\x20\x53\x65",
                              16);
        const qsizetype at = bytes.indexOf(guid);
        QVERIFY(at > 0);
        bytes[at + 64 + 7] = char(bytes[at + 64 + 7] ^ 0x40);
        const QString damaged = Path("dañado.wma");
        QFile out(damaged);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        QVERIFY(Init(0, 44100, 0, nullptr, nullptr));
        const HSTREAM stream = StreamCreateFile(false, damaged.toUtf8().constData(), 0, 0, 0);
        QVERIFY(stream);
        const double length = ChannelBytes2Seconds(stream, ChannelGetLength(stream, POS_BYTE));
        QVERIFY2(std::abs(length - 20.0) < 0.1, qPrintable(QString::number(length)));
        QVERIFY(StreamFree(stream));
    }

    // Device 0 decodes and positions but never plays; a device that does not exist is refused.
    void silentAndMissingDevices() {
        QVERIFY(Init(0, 44100, 0, nullptr, nullptr));
        const HSTREAM stream = StreamCreateFile(false, FSweepFile.toUtf8().constData(), 0, 0, 0);
        QVERIFY(stream);
        QVERIFY(!ChannelPlay(stream, false));
        QVERIFY(ChannelSetPosition(stream, ChannelSeconds2Bytes(stream, 3.0), POS_BYTE));
        QCOMPARE(ChannelBytes2Seconds(stream, ChannelGetPosition(stream, POS_BYTE)), 3.0);
        QVERIFY(Free());
        QVERIFY(!Init(40, 44100, 0, nullptr, nullptr));
        QVERIFY(!SetDevice(40));
    }

    // Only our plug-ins load; 0 frees them all.
    void pluginsLoadOnlyWhenTheyAreOurs() {
        QVERIFY(QFile::exists(QStringLiteral(TEST_PLUGIN)));
        const HPLUGIN plugin = PluginLoad(TEST_PLUGIN, 0);
        QVERIFY(plugin);
        QCOMPARE(PluginLoad(TEST_PLUGIN, 0), plugin);
        QCOMPARE(PluginLoad(NOT_A_PLUGIN, 0), 0u);
        QCOMPARE(PluginLoad(qPrintable(Path("missing.so")), 0), 0u);
        QVERIFY(PluginFree(0));
        QVERIFY(!PluginFree(plugin));
    }
};

QTEST_GUILESS_MAIN(TestPlayStream)
#include "tst_playstream.moc"
