#include "AudioDecoder.h"
#include "AudioLib.h"

#include "AudioTestUtil.h"
#include "RecordingRepair.h"
#include "SpscRing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <thread>

namespace {

// Hands PCM to the encoder in one-second blocks, as fast as the writer takes them.
void Feed(HENCODE encoder, const std::vector<std::int16_t> &pcm, int rate, int channels) {
    const size_t block = size_t(rate) * size_t(channels);
    for (size_t at = 0; at < pcm.size(); at += block) {
        while (WmaEncodeGetPending(encoder) > block * sizeof(std::int16_t) * 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const size_t n = std::min(block, pcm.size() - at);
        QVERIFY(WmaEncodeWrite(encoder, pcm.data() + at, DWORD(n * sizeof(std::int16_t))));
    }
}

} // namespace

class TestWmaEncoder : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;

    std::string Path(const char *name) const { return FDir.filePath(name).toStdString(); }

    static void Formats() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        for (int rate : {44100, 22050, 8000})
            for (int channels : {1, 2})
                QTest::addRow("%d Hz, %d ch", rate, channels) << rate << channels;
    }

private slots:
    // Every offered rate gives files that grow at that rate, within 10 %.
    void offeredRatesAreDelivered_data() { Formats(); }
    void offeredRatesAreDelivered() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        const DWORD *rates = WmaEncodeGetRates(DWORD(rate), DWORD(channels), 0);
        QVERIFY(rates && *rates);
        const auto pcm = MakeTone(rate, channels, 16, 440, 0.3, 3000, 0.2);
        for (const DWORD *r = rates; *r; ++r) {
            double sizes[2];
            for (int i = 0; i < 2; ++i) {
                const size_t frames = size_t(i == 0 ? 4 : 16) * size_t(rate);
                const std::vector<std::int16_t> part(pcm.begin(),
                                                     pcm.begin() + long(frames) * channels);
                const HENCODE e = WmaEncodeOpenFile(DWORD(rate), DWORD(channels), 0, *r,
                                                    Path("rate.wma").c_str());
                QVERIFY(e);
                Feed(e, part, rate, channels);
                QVERIFY(WmaEncodeClose(e));
                sizes[i] = double(std::filesystem::file_size(Path("rate.wma")));
            }
            const double measured = (sizes[1] - sizes[0]) * 8 / 12;
            QVERIFY2(std::abs(measured / *r - 1) <= 0.10,
                     qPrintable(QString("%1 b/s gives %2 b/s").arg(*r).arg(measured)));
        }
    }

    void roundTrip_data() { Formats(); }
    void roundTrip() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        const double seconds = 3;
        const auto pcm = MakeTone(rate, channels, seconds, 440, 0.25, 1000, 0.5);
        const std::string path = Path("roundtrip.wma");
        const HENCODE e = WmaEncodeOpenFile(DWORD(rate), DWORD(channels), 0,
                                            channels == 2 ? 128000 : 64000, path.c_str());
        QVERIFY(e);
        Feed(e, pcm, rate, channels);
        QCOMPARE(WmaEncodeGetOverflow(e), std::uint64_t(0));
        QVERIFY(WmaEncodeClose(e));

        const TDecoded d = DecodeFile(path);
        QCOMPARE(d.Rate, rate);
        QCOMPARE(d.Channels, channels);
        const double frame = (rate >= 32000 ? 2048.0 : rate >= 16000 ? 1024.0 : 512.0) / rate;
        QVERIFY2(std::abs(d.Seconds() - seconds) <= frame,
                 qPrintable(QString::number(d.Seconds())));
        QVERIFY(std::abs(d.HeaderSeconds - seconds) <= 0.2); // completed header
        QVERIFY(d.Seekable);
        if (channels == 2) {
            QVERIFY(std::abs(Db(ToneAmplitude(d.Samples[0], rate, 440)) - Db(0.25)) < 1);
            QVERIFY(std::abs(Db(ToneAmplitude(d.Samples[1], rate, 1000)) - Db(0.5)) < 1);
            QVERIFY(Db(ToneAmplitude(d.Samples[0], rate, 1000)) < Db(0.5) - 30);
            QVERIFY(Db(ToneAmplitude(d.Samples[1], rate, 440)) < Db(0.25) - 30);
        } else {
            QVERIFY2(std::abs(Db(ToneAmplitude(d.Samples[0], rate, 440)) - Db(0.125)) < 1,
                     qPrintable(QString::number(Db(ToneAmplitude(d.Samples[0], rate, 440)))));
            QVERIFY(std::abs(Db(ToneAmplitude(d.Samples[0], rate, 1000)) - Db(0.25)) < 1);
        }
    }

    void refusals() {
        // A rate the encoder does not offer, a format it does not take, a path it cannot make.
        QCOMPARE(WmaEncodeOpenFile(44100, 2, 0, 12345, Path("x.wma").c_str()), HENCODE(0));
        QCOMPARE(WmaEncodeOpenFile(44100, 2, 0, 24000, Path("x.wma").c_str()), HENCODE(0));
        QCOMPARE(WmaEncodeOpenFile(44100, 3, 0, 128000, Path("x.wma").c_str()), HENCODE(0));
        QVERIFY(!WmaEncodeGetRates(44100, 3, 0));
        QVERIFY(!WmaEncodeGetRates(96000, 2, 0));
        QCOMPARE(WmaEncodeOpenFile(44100, 2, 0, 128000, Path("no/such/folder/x.wma").c_str()),
                 HENCODE(0));
        QVERIFY(!WmaEncodeWrite(0, "ab", 2));
        QVERIFY(!WmaEncodeWrite(0x12345678, "ab", 2));
        QVERIFY(!WmaEncodeClose(0x12345678));
        // A closed handle names nothing any more.
        const HENCODE e = WmaEncodeOpenFile(8000, 1, 0, 32000, Path("closed.wma").c_str());
        QVERIFY(e);
        QVERIFY(WmaEncodeClose(e));
        QVERIFY(!WmaEncodeWrite(e, "ab", 2));
        QVERIFY(!WmaEncodeClose(e));
    }

    void overflowIsCountedNotSilent() {
        const HENCODE e = WmaEncodeOpenFile(44100, 2, 0, 128000, Path("overflow.wma").c_str());
        QVERIFY(e);
        // More than the ring holds, in one go: what does not fit is dropped and counted.
        const auto pcm = MakeTone(44100, 2, 30, 440, 0.3, 1000, 0.3);
        const size_t block = 44100 * 2;
        for (size_t at = 0; at < pcm.size(); at += block)
            WmaEncodeWrite(e, pcm.data() + at, DWORD(block * sizeof(std::int16_t)));
        QVERIFY(WmaEncodeGetOverflow(e) > 0);
        QVERIFY(WmaEncodeGetOverflow(e) % (2 * sizeof(std::int16_t)) == 0);
        QVERIFY(WmaEncodeClose(e));
    }

    // A ring of 20 s read as it fills keeps only what is in use resident, the pages ahead of
    // the writer included; a backlog of 15 s (a stalled disk) comes back whole, sample for
    // sample, and so does everything after it.
    void aRingKeepsResidentOnlyWhatIsInUse() {
        const size_t second = 44100 * sizeof(std::int16_t);
        TSpscRing ring(20 * second);
        std::int16_t next = 0, expected = 0;
        std::vector<std::int16_t> block(4410), out(44100);
        const auto write = [&](int tenths) {
            for (int t = 0; t < tenths; ++t) {
                for (auto &v : block)
                    v = next++;
                QVERIFY(ring.Write(block.data(), block.size() * sizeof(std::int16_t)));
            }
        };
        const auto readAll = [&] {
            while (size_t got = ring.Read(out.data(), out.size() * sizeof(std::int16_t))) {
                for (size_t i = 0; i < got / sizeof(std::int16_t); ++i)
                    QCOMPARE(out[i], expected++);
                ring.Recycle(5 * second);
            }
        };
        for (int round = 0; round < 300; ++round) { // a minute, in fifths of a second
            write(2);
            readAll();
        }
        QVERIFY2(ring.ResidentBytes() <= 6 * second,
                 qPrintable(QString::number(ring.ResidentBytes())));
        write(150); // the reader stalls for 15 s
        readAll();
        for (int round = 0; round < 200; ++round) {
            write(2);
            readAll();
        }
        QCOMPARE(expected, next);
        QVERIFY(ring.ResidentBytes() <= 6 * second);
    }

    // An encoder that gets no audio (a file opened ahead for the next period) costs its writer
    // no wakeup; one that gets audio wakes a few times a second, not a hundred.
    void idleWritersSleep() {
        const auto writerSwitches = [] {
            long total = 0;
            for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
                QFile comm(QString::fromStdString((task.path() / "comm").string()));
                if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "gv-escritor")
                    continue;
                QFile status(QString::fromStdString((task.path() / "status").string()));
                if (status.open(QIODevice::ReadOnly))
                    for (const QByteArray &line : status.readAll().split('\n'))
                        if (line.startsWith("voluntary_ctxt_switches:"))
                            total += line.mid(24).trimmed().toLong();
            }
            return total;
        };
        const HENCODE idle = WmaEncodeOpenFile(44100, 1, 0, 64000, Path("idle.wma").c_str());
        QVERIFY(idle);
        QTest::qWait(100);
        const long before = writerSwitches();
        QTest::qWait(1000);
        QVERIFY2(writerSwitches() - before <= 2, qPrintable(QString::number(writerSwitches())));
        // Fed in tenths of a second, as a capture does, for a second: the writer wakes about
        // five times.
        const auto pcm = MakeTone(44100, 1, 1, 440, 0.3, 440, 0.3);
        const long fed = writerSwitches();
        for (size_t at = 0; at < pcm.size(); at += 4410) {
            QVERIFY(WmaEncodeWrite(idle, pcm.data() + at, 4410 * sizeof(std::int16_t)));
            QTest::qWait(100);
        }
        const long woke = writerSwitches() - fed;
        QVERIFY2(woke >= 1 && woke <= 15, qPrintable(QString::number(woke)));
        QVERIFY(WmaEncodeClose(idle));
    }

    void killedWriterLeavesADecodableFile() {
        const QString path = FDir.filePath("killed.wma");
        QProcess writer;
        writer.start(WMA_WRITER_FIXTURE, {path});
        QVERIFY(writer.waitForStarted());
        double written = 0;
        while (written < 3.0) {
            QVERIFY(writer.waitForReadyRead(5000));
            while (writer.canReadLine())
                written = writer.readLine().trimmed().toDouble();
        }
        writer.kill();
        QVERIFY(writer.waitForFinished());
        while (writer.canReadLine())
            written = std::max(written, writer.readLine().trimmed().toDouble());

        const TDecoded d = DecodeFile(path.toStdString());
        QCOMPARE(d.Rate, 44100);
        QVERIFY2(d.Seconds() >= written - 1.0 && d.Seconds() <= written + 0.2,
                 qPrintable(QString("decoded %1 s of %2 s").arg(d.Seconds()).arg(written)));
        QVERIFY(std::abs(Db(ToneAmplitude(d.Samples[0], 44100, 440)) - Db(0.3)) < 1);

        // Repaired: the same audio, now in a complete file (a length in its header, seekable);
        // a second look finds nothing to do.
        QCOMPARE(d.HeaderSeconds, 0.0);
        QCOMPARE(RepairRecording(path.toStdString()), TRepairResult::Repaired);
        const TDecoded repaired = DecodeFile(path.toStdString());
        QCOMPARE(repaired.Frames(), d.Frames());
        QVERIFY(repaired.Samples[0] == d.Samples[0]);
        QVERIFY(std::abs(repaired.HeaderSeconds - repaired.Seconds()) < 0.1);
        QVERIFY(repaired.Seekable);
        QCOMPARE(RepairRecording(path.toStdString()), TRepairResult::Complete);
        QVERIFY(!QFile::exists(path + ".reparando"));

        // Cut to its header: no audio at all.
        const QString empty = FDir.filePath("vacío.wma");
        QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, empty.toStdString(), 0.5));
        QVERIFY(CutToHeader(empty.toStdString()));
        QCOMPARE(RepairRecording(empty.toStdString()), TRepairResult::Empty);
        // Not audio: left alone.
        const QString junk = FDir.filePath("basura.wma");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
        f.close();
        QCOMPARE(RepairRecording(junk.toStdString()), TRepairResult::Failed);
        QCOMPARE(QFileInfo(junk).size(), 5000);
    }

    // A recording with no length in its header (killed, or still under way) is measured by
    // reading it to its end; reading it afterwards starts at its first sample all the same, and
    // one under way goes on as it grows.
    void aFileWithNoLengthIsReadFromItsStart() {
        // Killed after two seconds: every sample the file holds, from the first.
        const std::string killed = Path("corta.wma");
        QVERIFY(MakeKilledRecording(WMA_WRITER_FIXTURE, killed, 2.0));
        const TDecoded whole = DecodeFile(killed);
        auto decoder = TAudioDecoder::Open(killed, false);
        QVERIFY(decoder);
        const std::int64_t scanned = decoder->ScanFrames();
        std::vector<std::int16_t> all(size_t(4 * 44100) * 2);
        const size_t read = decoder->Read(all.data(), all.size() / 2);
        const auto near = [](std::int64_t a, std::int64_t b) { return std::abs(a - b) <= 2048; };
        QVERIFY2(near(scanned, std::int64_t(whole.Frames())) && near(std::int64_t(read), scanned),
                 qPrintable(QString("decoded %1, scanned %2, read %3")
                                .arg(whole.Frames())
                                .arg(scanned)
                                .arg(read)));

        // Under way: a second of silence, then a tone; once the file holds both, it is opened.
        const std::string live = Path("en curso.wma");
        const HENCODE writer =
            EncodeOpenFile(TRecordingFormat::Wma, 44100, 1, ENCODE_NEW_FILE | ENCODE_SPAN, 64000,
                           live.c_str(), 1'700'000'000'000);
        QVERIFY(writer);
        auto closeWriter = qScopeGuard([&] { WmaEncodeClose(writer); });
        const auto write = [&](const std::vector<std::int16_t> &pcm, double onDisk) {
            QVERIFY(WmaEncodeWrite(writer, pcm.data(), DWORD(pcm.size() * 2)));
            QTRY_VERIFY_WITH_TIMEOUT(DecodeFile(live).Seconds() >= onDisk, 10000);
        };
        QVERIFY(WmaEncodeWrite(writer, std::vector<std::int16_t>(44100, 0).data(), 44100 * 2));
        write(MakeTone(44100, 1, 1, 440, 0.3, 440, 0.3), 1.6);
        decoder = TAudioDecoder::Open(live, false, true);
        QVERIFY(decoder);
        QVERIFY2(decoder->ScanFrames() >= 61740,
                 qPrintable(QString::number(decoder->ScanFrames())));
        QCOMPARE(decoder->Position(), 0);
        const auto readSeconds = [&](double seconds) {
            std::vector<float> got;
            std::vector<std::int16_t> block(4096);
            QElapsedTimer waited;
            waited.start();
            while (got.size() < size_t(seconds * 44100) && waited.elapsed() < 10000) {
                const size_t want = std::min(block.size(), size_t(seconds * 44100) - got.size());
                const size_t n = decoder->Read(block.data(), want);
                for (size_t i = 0; i < n; ++i)
                    got.push_back(float(block[i]) / 32768.0f);
                if (n == 0)
                    QTest::qWait(50);
            }
            return got;
        };
        const std::vector<float> silence = readSeconds(0.9);
        const std::vector<float> tone = readSeconds(0.5);
        QCOMPARE(silence.size(), size_t(0.9 * 44100));
        QVERIFY2(*std::max_element(silence.begin(), silence.end()) < 0.01f, "not the start");
        QCOMPARE(tone.size(), size_t(0.5 * 44100));
        QVERIFY(std::abs(Db(ToneAmplitude(tone, 44100, 440)) - Db(0.3)) < 1);
        // Past what it held when opened, it goes on with what is written next.
        write(MakeTone(44100, 1, 1, 880, 0.3, 880, 0.3), 2.6);
        const std::vector<float> more = readSeconds(0.9);
        QCOMPARE(more.size(), size_t(0.9 * 44100));
        QVERIFY(std::abs(Db(ToneAmplitude({more.end() - 11025, more.end()}, 44100, 880, 0)) -
                         Db(0.3)) < 1);
    }
};

QTEST_GUILESS_MAIN(TestWmaEncoder)
#include "tst_wmaencoder.moc"
