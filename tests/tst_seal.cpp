#include "AudioTestUtil.h"
#include "CrashRepair.h"
#include "Exporter.h"
#include "PlayerFrm.h"
#include "RecordingListModel.h"
#include "Retention.h"
#include "Seal.h"
#include "Sealer.h"
#include "SigningKey.h"
#include "Verify.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>

// Recordings sealed as evidence, and checked as anyone would: with sha256sum, with minisign and
// with the program's --verificar, on real files.
class TestSeal : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    QString Conf() const { return FDir->filePath("conf"); }
    QString Root() const { return FDir->filePath("rec"); }
    QString Month() const { return Root() + "/XH111/2026 05"; }
    QString Recording(int day, const char *time) const {
        return Month() + QStringLiteral("/XH111_202605%1_%2.wma").arg(day).arg(time);
    }
    QString Manifest(int day) const {
        return Month() + QStringLiteral("/XH111_202605%1.sha256").arg(day);
    }

    // Two minutes of three days, two recordings a day, each sealed as the decks seal them.
    void MakeSealedDays(const TSigningKey &key) {
        QVERIFY(QDir().mkpath(Month()));
        const auto tone = MakeTone(44100, 1, 2.0, 440, 0.3, 440, 0.3);
        for (int day : {15, 16, 17})
            for (const char *time : {"100000", "100002"}) {
                const QString path = Recording(day, time);
                const QDateTime at = QDateTime::fromString(
                    QStringLiteral("202605%1%2").arg(day).arg(time), "yyyyMMddHHmmss");
                QVERIFY(EncodeRecording(path.toStdString(), tone, 44100, 1, 64000,
                                        at.toMSecsSinceEpoch()));
                Seal::SealRecording(path, QStringLiteral("span"), {}, key);
            }
    }

    static QByteArray Bytes(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    struct TRun {
        int Code = -1;
        QString Out;
    };
    static TRun Run(const QString &program, const QStringList &arguments,
                    const QString &folder = {}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (!folder.isEmpty())
            p.setWorkingDirectory(folder);
        p.start(program, arguments);
        TRun run;
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
            run.Code = p.exitCode();
        run.Out = QString::fromUtf8(p.readAll());
        return run;
    }
    TRun Verify(const QString &path) const {
        return Run(GUARDAVOZ_PROGRAM,
                   {"--verificar", path, "--clave", TSigningKey::PublicFile(Conf())});
    }

private slots:
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(Conf()));
    }

    // Sealed days pass sha256sum -c, minisign -V and --verificar; the manifest chains the days
    // and says each recording's span; the key is the station's own, its secret half private.
    void standardToolsAcceptTheSeals() {
        const TSigningKey key = TSigningKey::LoadOrMake(Conf());
        MakeSealedDays(key);
        QVERIFY(!(QFile::permissions(TSigningKey::SecretFile(Conf())) &
                  (QFile::ReadGroup | QFile::ReadOther)));
        QCOMPARE(TSigningKey::LoadOrMake(Conf()).KeyId(), key.KeyId()); // made once
        for (int day : {15, 16, 17}) {
            const TRun sum = Run("sha256sum", {"-c", "--strict", Manifest(day)}, Month());
            QVERIFY2(sum.Code == 0 && sum.Out.count(": OK") == 2, qPrintable(sum.Out));
            const TRun sig =
                Run("minisign", {"-Vm", Manifest(day), "-p", TSigningKey::PublicFile(Conf())});
            QVERIFY2(sig.Code == 0 && sig.Out.contains("Signature and comment signature verified"),
                     qPrintable(sig.Out));
        }
        QFile m(Manifest(16));
        QVERIFY(m.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = m.readAll().split('\n');
        QVERIFY(lines.at(0).startsWith("# anterior: "));
        QVERIFY(lines.at(0).endsWith(" XH111_20260515.sha256 5"));
        QCOMPARE(lines.at(2), QByteArray("# XH111_20260516_100000.wma: span"));
        const TRun all = Verify(Root());
        QVERIFY2(all.Code == 0 && all.Out.contains("Todo coincide."), qPrintable(all.Out));
        QVERIFY(all.Out.contains("Grabaciones revisadas: 6 (selladas: 6); manifiestos: 3"));
        QCOMPARE(CheckRecording(Recording(16, "100000")), TSealState::Sealed);
    }

    void tamperingIsNamed_data() {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<QString>("said");
        QTest::newRow("flipped byte") << "flip"
                                      << "ALTERADA: %1/XH111_20260516_100000.wma";
        QTest::newRow("deleted recording") << "delete"
                                           << "FALTA: %1/XH111_20260516_100000.wma";
        QTest::newRow("edited manifest") << "edit"
                                         << "FIRMA NO VÁLIDA: %1/XH111_20260516.sha256";
        QTest::newRow("day removed") << "day"
                                     << "CADENA ROTA en 2026-05-17";
        QTest::newRow("another key") << "key"
                                     << "(la firmó otra clave)";
        QTest::newRow("not sealed") << "unsealed"
                                    << "SIN SELLAR: %1/XH111_20260517_100004.wma";
        QTest::newRow("day rewritten") << "rewrite"
                                       << "CADENA ROTA en 2026-05-17";
        // Retention never empties a day while an older one keeps its recordings.
        QTest::newRow("middle day emptied") << "emptied"
                                            << "FALTA: %1/XH111_20260516_100000.wma";
        // Entries that would hang the check or lead it out of the tree: named, never read.
        QTest::newRow("recording made a pipe")
            << "fifo"
            << "ALTERADA: %1/XH111_20260516_100000.wma (no es un archivo normal";
        QTest::newRow("device named") << "outside"
                                      << "FUERA DEL ÁRBOL: /dev/zero (la nombra XH111_20260516";
        QTest::newRow("parent named") << "outside"
                                      << "FUERA DEL ÁRBOL: ../../../etc/hostname";
        QTest::newRow("signature made a pipe")
            << "fifo signature"
            << "SIN FIRMA: %1/XH111_20260516.sha256 (la firma no es un archivo normal)";
    }
    // Each kind of tampering is named, and the run ends with 4.
    void tamperingIsNamed() {
        QFETCH(QString, tamper);
        QFETCH(QString, said);
        const TSigningKey key = TSigningKey::LoadOrMake(Conf());
        MakeSealedDays(key);
        if (tamper == "flip") {
            QFile f(Recording(16, "100000"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(f.size() / 2);
            char c = 0;
            f.getChar(&c);
            f.seek(f.size() / 2);
            f.putChar(char(c ^ 0x01));
        } else if (tamper == "delete") {
            QVERIFY(QFile::remove(Recording(16, "100000")));
        } else if (tamper == "edit") {
            QFile f(Manifest(16));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray text = f.readAll();
            text.replace(": span", ": otra");
            f.seek(0);
            f.write(text);
        } else if (tamper == "day") {
            for (const QString &file : {Recording(16, "100000"), Recording(16, "100002"),
                                        Manifest(16), Manifest(16) + ".minisig"})
                QVERIFY(QFile::remove(file));
        } else if (tamper == "key") {
            QTemporaryDir other;
            const TSigningKey intruder = TSigningKey::LoadOrMake(other.path());
            QFile m(Manifest(16));
            QVERIFY(m.open(QIODevice::ReadOnly));
            QFile sig(Manifest(16) + ".minisig");
            QVERIFY(sig.open(QIODevice::WriteOnly | QIODevice::Truncate));
            sig.write(intruder.Sign(m.readAll(), "timestamp:0"));
        } else if (tamper == "unsealed") {
            QVERIFY(QFile::copy(Recording(17, "100002"), Recording(17, "100004")));
        } else if (tamper == "emptied") {
            for (const char *time : {"100000", "100002"})
                QVERIFY(QFile::remove(Recording(16, time)));
        } else if (tamper == "fifo") {
            QVERIFY(QFile::remove(Recording(16, "100000")));
            QCOMPARE(::mkfifo(QFile::encodeName(Recording(16, "100000")).constData(), 0644), 0);
        } else if (tamper == "outside") {
            QFile m(Manifest(16));
            QVERIFY(m.open(QIODevice::Append));
            const QByteArray hash(64, 'a');
            m.write(hash + "  /dev/zero\n" + hash + "  ../../../etc/hostname\n");
        } else if (tamper == "fifo signature") {
            QVERIFY(QFile::remove(Manifest(16) + ".minisig"));
            QCOMPARE(::mkfifo(QFile::encodeName(Manifest(16) + ".minisig").constData(), 0644), 0);
        } else if (tamper == "rewrite") {
            // The whole day made again, with other spans, by the station's own key: its
            // signature holds, the next day's chain does not.
            QVERIFY(QFile::remove(Manifest(16)));
            for (const char *time : {"100000", "100002"})
                Seal::SealRecording(Recording(16, time), QStringLiteral("otra"), {}, key);
        }
        const TRun run = Verify(Root());
        QCOMPARE(run.Code, 4);
        if (said.contains("%1"))
            said = said.arg(Month());
        QVERIFY2(run.Out.contains(said), qPrintable(run.Out));
        QVERIFY(run.Out.contains("Problemas: "));
    }

    // Nothing checked is never "Todo coincide": an empty folder (a disk not mounted), a device,
    // a pipe, a file that is no recording; and a pipe named as the key hangs nothing.
    void nothingCheckedIsNeverAllWell() {
        const TSigningKey key = TSigningKey::LoadOrMake(Conf());
        const QString empty = FDir->filePath("vacia"), fifo = FDir->filePath("tubo");
        QVERIFY(QDir().mkpath(empty));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        QFile other(FDir->filePath("notas.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("nada\n");
        other.close();
        for (const QString &target : {empty, QString("/dev/zero"), fifo, other.fileName()}) {
            const TRun run = Verify(target);
            QCOMPARE(run.Code, 4);
            QVERIFY2(run.Out.contains("No hay nada que verificar en " + target),
                     qPrintable(run.Out));
            QVERIFY(!run.Out.contains("Todo coincide"));
        }
        MakeSealedDays(key);
        const TRun pipeKey = Run(GUARDAVOZ_PROGRAM, {"--verificar", Root(), "--clave", fifo});
        QCOMPARE(pipeKey.Code, 2);
        QVERIFY2(pipeKey.Out.contains("No hay clave pública en " + fifo), qPrintable(pipeKey.Out));
    }

    // The player's list marks each recording by its seal, checked against the file, and says
    // so in its tooltip: sealed, altered once a byte changes, not sealed yet.
    void thePlayerShowsTheSeal() {
        const TSigningKey key = TSigningKey::LoadOrMake(Conf());
        MakeSealedDays(key);
        QVERIFY(QFile::copy(Recording(17, "100002"), Recording(17, "100004")));
        TRecordingListModel model;
        model.SetFolder(Month());
        const auto tip = [&](const QString &file) {
            return model.data(model.IndexOf(file), Qt::ToolTipRole).toString();
        };
        QTRY_VERIFY(tip(Recording(16, "100000")).endsWith("sellada; coincide con su sello"));
        QTRY_VERIFY(tip(Recording(17, "100004")).endsWith("sin sellar todavía"));
        QVERIFY(!model.data(model.IndexOf(Recording(16, "100000")), Qt::DecorationRole).isNull());
        QFile f(Recording(16, "100000"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(100);
        f.putChar('x');
        f.close();
        QTRY_VERIFY(tip(Recording(16, "100000")).endsWith("¡ALTERADA! no coincide con su sello"));
        QVERIFY(TfrmPlayer::SealText(Recording(16, "100000")).contains("NO coincide"));
        QVERIFY(TfrmPlayer::SealText(Recording(16, "100002")).contains("coincide con su sello"));
    }

    // Retention takes a whole day and then its manifest; the chain as kept still holds. A
    // recording repaired at start is sealed after its repair, and says so.
    void retentionAndRepairKeepTheChain() {
        const TSigningKey key = TSigningKey::LoadOrMake(Conf());
        MakeSealedDays(key);
        const TRetentionPass pass =
            PurgeExpired(Root(), {"XH111"}, 2, QDateTime(QDate(2026, 5, 18), QTime(12, 0)), {});
        QCOMPARE(pass.Deleted, 2);
        QVERIFY(!QFile::exists(Manifest(15)) && !QFile::exists(Manifest(15) + ".minisig"));
        QVERIFY(QFile::exists(Manifest(16)));
        const TRun kept = Verify(Root());
        QVERIFY2(kept.Code == 0, qPrintable(kept.Out));

        // A recording a killed writer left: completed at the next start, then sealed.
        const QString killed = Month() + "/XH111_20260517_100004.wma";
        QVERIFY(MakeKilledRecording(
            WMA_WRITER_FIXTURE, killed.toStdString(), 2.0,
            QDateTime(QDate(2026, 5, 17), QTime(10, 0, 4)).toMSecsSinceEpoch()));
        QStringList notes;
        const QStringList lines = RepairUnfinished(
            Root(), {"XH111"}, QDateTime(QDate(2026, 5, 17), QTime(11, 0)),
            [&](const QString &path, std::int64_t, std::int64_t samples, const QString &note) {
                notes << note;
                QVERIFY(samples > 0);
                Seal::SealRecording(path, QStringLiteral("span"), note, key);
            });
        QVERIFY2(lines.join('\n').contains("completada"), qPrintable(lines.join('\n')));
        QCOMPARE(notes, QStringList{"reparada al iniciar tras un corte"});
        QFile m(Manifest(17));
        QVERIFY(m.open(QIODevice::ReadOnly));
        QVERIFY(m.readAll().contains("XH111_20260517_100004.wma: span; reparada al iniciar"));
        QCOMPARE(Verify(Root()).Code, 0);
    }

    // A sealed recording whose completed header never reached the disk (a power cut after its
    // seal) is repaired at the next start: its old line stays, a new one says what it was, and
    // the check takes the new one.
    void aSealedFileThatARepairChangesIsSealedAgain() {
        const TSigningKey key = TSigningKey::LoadOrMake(Conf());
        MakeSealedDays(key);
        const QString cut = Month() + "/XH111_20260517_100004.wma";
        QVERIFY(MakeKilledRecording(
            WMA_WRITER_FIXTURE, cut.toStdString(), 2.0,
            QDateTime(QDate(2026, 5, 17), QTime(10, 0, 4)).toMSecsSinceEpoch()));
        Seal::SealRecording(cut, QStringLiteral("span"), {}, key);
        const QByteArray before = Seal::SealedHash(cut);
        const QStringList lines = RepairUnfinished(
            Root(), {"XH111"}, QDateTime(QDate(2026, 5, 17), QTime(11, 0)),
            [&](const QString &path, std::int64_t, std::int64_t, const QString &note) {
                Seal::SealRecording(path, QStringLiteral("span"), note, key);
            });
        QVERIFY2(lines.join('\n').contains("completada"), qPrintable(lines.join('\n')));
        QVERIFY(Seal::SealedHash(cut) != before);
        QFile m(Manifest(17));
        QVERIFY(m.open(QIODevice::ReadOnly));
        const QByteArray text = m.readAll();
        QVERIFY(text.contains(before + "  XH111_20260517_100004.wma\n"));
        QVERIFY(text.contains("XH111_20260517_100004.wma: span; reparada tras un corte: antes " +
                              before + '\n'));
        const TRun all = Verify(Root());
        QVERIFY2(all.Code == 0, qPrintable(all.Out));
    }

    // The disk fills up while a day's manifest is written: at a page's edge (half a line) and
    // when its signature is. The manifest stays what its signature covers, whole lines only,
    // nothing half made is left beside it, and the recordings are sealed, in order, once there
    // is room again.
    void aFullDiskNeverBreaksTheManifest() {
        QVERIFY(QDir().mkpath(Month()));
        const QByteArray target = QFile::encodeName(Month());
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=96k") != 0)
            QSKIP("no permission to mount a small file system here");
        const auto unmount = qScopeGuard([&] { ::umount2(target.constData(), MNT_DETACH); });
        const TSigningKey key = TSigningKey::LoadOrMake(Conf());
        const auto tone = MakeTone(44100, 1, 0.5, 440, 0.3, 440, 0.3);
        for (const char *time : {"100000", "100002", "100004"})
            QVERIFY(
                EncodeRecording(Recording(17, time).toStdString(), tone, 44100, 1, 32000,
                                QDateTime(QDate(2026, 5, 17), QTime(10, 0)).toMSecsSinceEpoch()));
        // The first line's comment brings the manifest to a few bytes before a page's end.
        Seal::SealRecording(Recording(17, "100000"), "x", {}, key);
        const qint64 one = QFileInfo(Manifest(17)).size();
        QVERIFY(QFile::remove(Manifest(17)) && QFile::remove(Manifest(17) + ".minisig"));
        Seal::SealRecording(Recording(17, "100000"), QString(int(4096 - 40 - one + 1), u'x'), {},
                            key);
        QCOMPARE(QFileInfo(Manifest(17)).size(), 4096 - 40);
        const QByteArray manifest = Bytes(Manifest(17)),
                         signature = Bytes(Manifest(17) + ".minisig");
        QFile filler(Month() + "/relleno");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(512, 'x')) > 0) {
        }
        while (filler.write("x", 1) > 0) {
        }
        filler.close();

        TSealer sealer(std::make_shared<const TSigningKey>(key));
        sealer.Seal(Recording(17, "100002"), "span", {});
        QCOMPARE(sealer.Waiting(), 1);
        QCOMPARE(Bytes(Manifest(17)), manifest);
        QCOMPARE(Bytes(Manifest(17) + ".minisig"), signature);
        QCOMPARE(QDir(Month()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
        const TRun whole = Run("sha256sum", {"-c", "--strict", Manifest(17)}, Month());
        QVERIFY2(whole.Code == 0, qPrintable(whole.Out));

        // Room for the line but not for its signature: the line goes too.
        QVERIFY(filler.resize(filler.size() - 1024));
        sealer.Seal(Recording(17, "100004"), "span", {});
        QCOMPARE(sealer.Waiting(), 2);
        QCOMPARE(Bytes(Manifest(17)), manifest);
        QCOMPARE(QDir(Month()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());

        QVERIFY(filler.remove());
        const QString later = Month() + "/XH111_20260517_100006.wma";
        QVERIFY(EncodeRecording(later.toStdString(), tone, 44100, 1, 32000,
                                QDateTime(QDate(2026, 5, 17), QTime(10, 0)).toMSecsSinceEpoch()));
        sealer.Seal(later, "span", {});
        QCOMPARE(sealer.Waiting(), 0);
        const QByteArray sealed = Bytes(Manifest(17));
        QVERIFY(sealed.indexOf("_100002.wma") < sealed.indexOf("_100004.wma"));
        QVERIFY(sealed.indexOf("_100004.wma") < sealed.indexOf("_100006.wma"));
        const TRun sum = Run("sha256sum", {"-c", "--strict", Manifest(17)}, Month());
        QVERIFY2(sum.Code == 0 && sum.Out.count(": OK") == 4, qPrintable(sum.Out));
        const TRun all = Verify(Root());
        QVERIFY2(all.Code == 0, qPrintable(all.Out));

        // One that cannot be sealed (no regular file where it should be) waits without
        // holding up the next one.
        const QString odd = Month() + "/XH111_20260517_100008.wma";
        QVERIFY(QDir().mkpath(odd));
        sealer.Seal(odd, "span", {});
        QCOMPARE(sealer.Waiting(), 1);
        const QString last = Month() + "/XH111_20260517_100010.wma";
        QVERIFY(EncodeRecording(last.toStdString(), tone, 44100, 1, 32000,
                                QDateTime(QDate(2026, 5, 17), QTime(10, 0)).toMSecsSinceEpoch()));
        sealer.Seal(last, "span", {});
        QCOMPARE(sealer.Waiting(), 1);
        QVERIFY(!Seal::SealedHash(last).isEmpty());
    }

    // An export carries its proof: a .sha256 beside it that sha256sum accepts, and, in its
    // description, the recordings it came from with their hashes.
    void exportsCarryTheirProof() {
        const TSigningKey key = TSigningKey::LoadOrMake(Conf());
        MakeSealedDays(key);
        TExportRequest request;
        request.Station = "XH111";
        request.StationFolders = {Root() + "/XH111"};
        request.Start = QDateTime(QDate(2026, 5, 16), QTime(10, 0, 1));
        request.Seconds = 2;
        request.Output = FDir->filePath("clip.wav");
        const TExportResult result = ExportRange(request, QDateTime(QDate(2026, 6, 1), QTime()));
        QVERIFY2(result.Ok, qPrintable(result.Error));
        const TRun sum = Run("sha256sum", {"-c", "clip.wav.sha256"}, FDir->path());
        QVERIFY2(sum.Code == 0, qPrintable(sum.Out));
        QFile wav(request.Output);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        for (const char *time : {"100000", "100002"})
            QVERIFY(bytes.contains("XH111_20260516_" + QByteArray(time) +
                                   ".wma sha256:" + Seal::SealedHash(Recording(16, time))));
        QCOMPARE(Verify(FDir->filePath("clip.wav.sha256")).Code, 0);
        QVERIFY(!ExportRange(request, QDateTime(QDate(2026, 6, 1), QTime())).Ok); // never replaced
    }
};

QTEST_MAIN(TestSeal)
#include "tst_seal.moc"
