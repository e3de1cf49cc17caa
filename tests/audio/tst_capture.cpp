#include "AudioLib.h"
#include "PulseTestUtil.h"

#include "AudioTestUtil.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct TSink {
    HENCODE Encoder = 0;
    std::atomic<std::uint64_t> Bytes{0};
    std::atomic<int> Calls{0};
    std::atomic<int> Deliveries{0}; // ends of what the server sent at once
};

bool ToEncoder(HRECORD, const void *buffer, DWORD length, void *user) {
    auto *sink = static_cast<TSink *>(user);
    sink->Calls.fetch_add(1);
    sink->Bytes.fetch_add(length);
    if (length == 0)
        sink->Deliveries.fetch_add(1);
    if (sink->Encoder)
        WmaEncodeWrite(sink->Encoder, buffer, length);
    return true;
}

} // namespace

class TestCapture : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;

private slots:
    void devicesAreTheServersSources() {
        DEVICEINFO info{};
        QVERIFY(RecordGetDeviceInfo(0, &info));
        QVERIFY(DeviceNumber("gv_a.monitor") >= 0);
        QVERIFY(DeviceNumber("gv_b.monitor") > DeviceNumber("gv_a.monitor"));
        QVERIFY(RecordGetDeviceInfo(DWORD(DeviceNumber("gv_a.monitor")), &info));
        QVERIFY(QString(info.name).contains("Prueba_A"));
        QVERIFY(info.flags & DEVICE_MONITOR);
        // A null sink's monitor has no ports: no inputs to list or switch.
        QVERIFY(RecordInit(DeviceNumber("gv_a.monitor")));
        QVERIFY(!RecordGetInputName(0));
        QVERIFY(!RecordSetInput(0, INPUT_ON, -1));
        QVERIFY(!RecordInit(999));
        QVERIFY(!RecordGetInputName(0));
        QCOMPARE(RecordStart(44100, 2, 0, ToEncoder, nullptr), HRECORD(0));
    }

    // One known signal, recorded at once through every rate and channel count into WMA files.
    void recordsAKnownSignal() {
        struct TCase {
            int Rate, Channels;
            TSink Sink;
            HRECORD Capture = 0;
            std::string Path;
        };
        TCase cases[6] = {{44100, 2, {}, 0, {}}, {44100, 1, {}, 0, {}}, {22050, 2, {}, 0, {}},
                          {22050, 1, {}, 0, {}}, {8000, 2, {}, 0, {}},  {8000, 1, {}, 0, {}}};
        TTonePlayer player("gv_a", 440, 0.25, 1000, 0.5);
        QVERIFY(player.Ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QVERIFY(RecordInit(DeviceNumber("gv_a.monitor")));
        for (TCase &c : cases) {
            c.Path =
                FDir.filePath(QString("cap_%1_%2.wma").arg(c.Rate).arg(c.Channels)).toStdString();
            c.Sink.Encoder = WmaEncodeOpenFile(DWORD(c.Rate), DWORD(c.Channels), 0,
                                               c.Channels == 2 ? 128000 : 64000, c.Path.c_str());
            QVERIFY(c.Sink.Encoder);
            c.Capture = RecordStart(DWORD(c.Rate), DWORD(c.Channels), 0, ToEncoder, &c.Sink);
            QVERIFY(c.Capture);
            QCOMPARE(ChannelIsActive(c.Capture), ACTIVE_PLAYING);
        }
        // The server may start delivering with some latency: wait for the audio, not the clock.
        for (TCase &c : cases)
            QTRY_VERIFY_WITH_TIMEOUT(
                c.Sink.Bytes.load() >= std::uint64_t(c.Rate * c.Channels * 2) * 5 / 2, 10000);
        // The meter reads the latest block: the left tone's peak on the left, the right's on
        // the right.
        const DWORD level = ChannelGetLevel(cases[0].Capture);
        QVERIFY2(std::abs(Db((level & 0xffff) / 32768.0) - Db(0.25)) < 1,
                 qPrintable(QString("level %1 %2").arg(level & 0xffff).arg(level >> 16)));
        QVERIFY2(std::abs(Db((level >> 16) / 32768.0) - Db(0.5)) < 1,
                 qPrintable(QString("level %1 %2").arg(level & 0xffff).arg(level >> 16)));

        for (TCase &c : cases) {
            QVERIFY(ChannelStop(c.Capture));
            QCOMPARE(ChannelIsActive(c.Capture), ACTIVE_STOPPED);
            QCOMPARE(ChannelGetLevel(c.Capture), DWORD(0));
            QVERIFY(WmaEncodeClose(c.Sink.Encoder));
        }
        for (TCase &c : cases) {
            const QString row = QString("%1 Hz %2 ch").arg(c.Rate).arg(c.Channels);
            const TDecoded d = DecodeFile(c.Path);
            QCOMPARE(d.Rate, c.Rate);
            QCOMPARE(d.Channels, c.Channels);
            const double captured = double(c.Sink.Bytes.load()) / (c.Channels * 2) / c.Rate;
            const double frame = (c.Rate >= 32000 ? 2048.0 : c.Rate >= 16000 ? 1024.0 : 512.0);
            QVERIFY2(captured > 2.0, qPrintable(row + QString(" captured %1").arg(captured)));
            // In whole samples: a difference of exactly one frame is within it (in seconds,
            // rounding could put it a hair outside).
            const auto capturedFrames =
                std::int64_t(c.Sink.Bytes.load() / std::uint64_t(c.Channels * 2));
            QVERIFY2(
                std::llabs(std::int64_t(d.Frames()) - capturedFrames) <= std::int64_t(frame),
                qPrintable(
                    row + QString(": %1 s decoded, %2 s captured").arg(d.Seconds()).arg(captured)));
            auto near = [&](const std::vector<float> &s, double hz, double amp) {
                const double got = Db(ToneAmplitude(s, c.Rate, hz, 0.5));
                QVERIFY2(std::abs(got - Db(amp)) < 1,
                         qPrintable(row + QString(": %1 Hz at %2 dB").arg(hz).arg(got)));
            };
            if (c.Channels == 2) {
                near(d.Samples[0], 440, 0.25);
                near(d.Samples[1], 1000, 0.5);
                QVERIFY(Db(ToneAmplitude(d.Samples[0], c.Rate, 1000, 0.5)) < -30);
                QVERIFY(Db(ToneAmplitude(d.Samples[1], c.Rate, 440, 0.5)) < -30);
            } else {
                near(d.Samples[0], 440, 0.125);
                near(d.Samples[0], 1000, 0.25);
            }
        }
        RecordFree();
    }

    void longFragmentsMissNoSoundBetweenLevelReads() {
        // Long fragments, as with no screen: a 50 ms burst between two reads of the level a
        // second apart is still seen by the next read, and only once.
        RecordSetFragmentMs(800);
        std::vector<std::int16_t> signal(size_t(TSignalPlayer::Rate) * 2, 0); // 1 s of silence
        const auto burst = MakeTone(TSignalPlayer::Rate, 2, 0.05, 1000, 0.5, 1000, 0.5);
        signal.insert(signal.end(), burst.begin(), burst.end());
        QVERIFY(RecordInit(DeviceNumber("gv_a.monitor")));
        TSink sink;
        const HRECORD capture = RecordStart(44100, 2, 0, ToEncoder, &sink);
        RecordSetFragmentMs(200);
        QVERIFY(capture);
        QTRY_VERIFY(sink.Deliveries.load() > 0);
        ChannelGetLevel(capture); // whatever came before the signal
        const auto started = std::chrono::steady_clock::now();
        const std::uint64_t bytesBefore = sink.Bytes.load();
        const int deliveriesBefore = sink.Deliveries.load();
        {
            TSignalPlayer player("gv_a", signal);
            QVERIFY(player.Ok());
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            const DWORD level = ChannelGetLevel(capture);
            QVERIFY2((level & 0xffff) > 8000 && (level >> 16) > 8000,
                     qPrintable(QString::number(level, 16)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            QVERIFY2((ChannelGetLevel(capture) & 0xffff) < 100, "the burst is read once");
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Every delivery is marked (how often the server sends depends on its other clients: a
        // player with a short buffer makes it send more often), and no audio is missing.
        QVERIFY(sink.Deliveries.load() > deliveriesBefore);
        const double captured = double(sink.Bytes.load() - bytesBefore) / 4 / 44100;
        QVERIFY2(captured > seconds - 1.2,
                 qPrintable(QString("%1 of %2 s").arg(captured).arg(seconds)));
        QVERIFY(ChannelStop(capture));
        RecordFree();
    }

    void stopWaitsForTheLastCallback() {
        TTonePlayer player("gv_a", 440, 0.25, 1000, 0.5);
        QVERIFY(RecordInit(DeviceNumber("gv_a.monitor")));
        TSink sink;
        const HRECORD capture = RecordStart(44100, 2, 0, ToEncoder, &sink);
        QVERIFY(capture);
        QTRY_VERIFY(sink.Calls.load() > 3);
        QVERIFY(ChannelStop(capture));
        const int calls = sink.Calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QCOMPARE(sink.Calls.load(), calls);
        RecordFree();
        QCOMPARE(ChannelGetLevel(capture), LEVEL_INVALID); // freed: the handle names nothing
        QCOMPARE(ChannelIsActive(capture), ACTIVE_STOPPED);
        QVERIFY(!ChannelStop(capture));
    }

    void vanishingDeviceEndsTheCaptureCleanly() {
        QVERIFY(LoadSink("gv_tmp"));
        const int number = DeviceNumber("gv_tmp.monitor");
        QVERIFY(number >= 0);
        QVERIFY(RecordInit(number));
        TSink sink;
        const std::string path = FDir.filePath("vanished.wma").toStdString();
        sink.Encoder = WmaEncodeOpenFile(44100, 2, 0, 128000, path.c_str());
        const HRECORD capture = RecordStart(44100, 2, 0, ToEncoder, &sink);
        QVERIFY(capture);
        QTRY_VERIFY(sink.Bytes.load() > 44100 * 4);
        QVERIFY(UnloadSink("gv_tmp"));
        QTRY_COMPARE(ChannelIsActive(capture), ACTIVE_STOPPED);
        QVERIFY(ChannelStop(capture));
        QVERIFY(WmaEncodeClose(sink.Encoder));
        QVERIFY(DecodeFile(path).Seconds() >= 1.0); // what was recorded is kept
        RecordFree();
        // The list no longer has it, and asking for it fails cleanly.
        QCOMPARE(DeviceNumber("gv_tmp.monitor"), -1);
    }

    void serverThatAppearsLaterIsFound() {
        // A program started while no server runs lists no device; once a server is up, reading
        // the list again finds its devices.
        const QString dir = FDir.filePath("late-server");
        QProcess lister;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + dir + "/native");
        lister.setProcessEnvironment(env);
        lister.start(DEVICE_COUNT_FIXTURE, {});
        QVERIFY(lister.waitForReadyRead(10000));
        QCOMPARE(lister.readLine().trimmed(), QByteArray("0"));
        QCOMPARE(QProcess::execute(PULSE_FIXTURE, {"start", dir}), 0);
        lister.write("\n");
        QVERIFY(lister.waitForReadyRead(10000));
        const int found = lister.readLine().trimmed().toInt();
        QProcess::execute(PULSE_FIXTURE, {"stop", dir});
        lister.closeWriteChannel();
        QVERIFY(lister.waitForFinished());
        QCOMPARE(found, 3);
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
