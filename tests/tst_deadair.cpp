#include "AudioTestUtil.h"
#include "Deck1Frm.h"
#include "DeckRecorder.h"
#include "MailTestUtil.h"
#include "MainFrm.h"
#include "ModalDismisser.h"
#include "PulseTestUtil.h"
#include "SilenceWatch.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// The dead-air alarm: a station whose level stays under the threshold for the set seconds.
class TestDeadAir : public QObject {
    Q_OBJECT

    TModalDismisser FDismisser;

    // The time of day a mail's body states after "a las ".
    static QTime StatedTime(const QString &mail) {
        const QRegularExpressionMatch m =
            QRegularExpression("a las ([0-9:]{8})").match(Body(mail).join('\n'));
        return m.hasMatch() ? QTime::fromString(m.captured(1), "HH:mm:ss") : QTime();
    }

private slots:
    // The watch alone, with the time as a parameter: one event each way; a silence shorter
    // than the set seconds, or sound shorter than five seconds within one, says nothing.
    void watchEvents() {
        TSilenceWatch watch;
        watch.Configure(-50, 8);
        const QDateTime t0(QDate(2026, 5, 17), QTime(10, 0, 0));
        using E = TSilenceWatch::TEvent;
        auto run = [&](int fromMs, int toMs, int peak) {
            QList<E> events;
            for (int ms = fromMs; ms < toMs; ms += 66)
                if (const E e = watch.Look(peak, t0.addMSecs(ms)); e != E::None)
                    events << e;
            return events;
        };
        QCOMPARE(run(0, 7000, 0), QList<E>{});              // 7 s quiet: nothing
        QCOMPARE(run(7000, 8000, 20000), QList<E>{});       // sound
        QCOMPARE(run(8000, 20000, 10), QList<E>{E::Began}); // 12 s under -50 dBFS
        QCOMPARE(watch.Since(), t0.addMSecs(8000));
        QCOMPARE(run(20000, 23000, 20000), QList<E>{}); // 3 s of sound: still dead air
        QCOMPARE(run(23000, 24000, 0), QList<E>{});
        QCOMPARE(run(24000, 31000, 20000), QList<E>{E::Ended});
        QVERIFY(std::abs(watch.LengthMs() - 16000) < 100);
        watch.Configure(-50, 0); // off
        QCOMPARE(run(31000, 60000, 0), QList<E>{});
    }

    // A split deck whose right channel falls silent for 12 s, with eight seconds set: one mail
    // for the right station when the silence began, none for the left, and one when the sound is
    // back, with the silence's length; the deck shows it meanwhile.
    void splitDeckMailsOneSilence() {
        QTemporaryDir dir;
        ClearMails();
        auto put = [&](const QString &name, const QByteArray &text) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        put("guardavoz.ini", "[CONFIG]\nCANALES=2\nACTIVO=1\nLIMITEMB=1\nSMTPServer=127.0.0.1\n"
                             "SMTPPuerto=" SMTP_PORT "\nMAIL=ops@radio.example\n"
                             "REMITENTE=grabador@radio.example\n");
        put("Conf0.ini", "[CONFIG]\nSeparar=1\nEstaci\xf3n1=IZQ\nEstaci\xf3n2=DER\nRuta=" +
                             QFile::encodeName(dir.path()) +
                             "\nDispositivoNombre=gv_b.monitor\nSilencioDB=-50\nSilencioSeg=8\n");
        // 2 s of tone on both channels, 12 s with the right one silent, 10 s of both again.
        const int rate = TSignalPlayer::Rate;
        std::vector<std::int16_t> signal(size_t(24 * rate) * 2);
        for (size_t i = 0; i < signal.size() / 2; ++i) {
            const double t = double(i) / rate;
            const auto v = std::int16_t(8000 * std::sin(2 * M_PI * 440 * t));
            signal[i * 2] = v;
            signal[i * 2 + 1] = (t >= 2 && t < 14) ? 0 : v;
        }
        TfrmMain w(TAppPaths::InFolder(dir.path()));
        w.show();
        TfrmDeck1 *deck = w.Deck(0);
        QCOMPARE(deck->edSilencioSeg->value(), 8);
        QVERIFY(deck->chkSeparar->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(deck->Recorder()->Running(), 10000);
        QTest::qWait(1000); // the capture under way
        const QDateTime start = QDateTime::currentDateTime();
        TSignalPlayer player("gv_b", signal);
        QVERIFY(player.Ok());
        QTRY_VERIFY_WITH_TIMEOUT(deck->lblArchivo2->text().startsWith("Silencio desde"), 20000);
        QVERIFY(!deck->lblArchivo1->text().startsWith("Silencio"));
        QTRY_COMPARE_WITH_TIMEOUT(Mails().size(), 2, 30000);
        deck->chkDesactivar->setChecked(true);
        const QStringList mails = Mails();
        QCOMPARE(DecodedHeader(mails[0], "Subject"), QString("Silencio en DER"));
        QCOMPARE(DecodedHeader(mails[1], "Subject"), QString("Volvió el audio en DER"));
        QVERIFY(Body(mails[0]).join('\n').contains("Umbral: -50 dBFS."));
        // The on-air time of the first silent sample, within a second (the player's own start
        // is known to a few tenths).
        const QTime began = StatedTime(mails[0]);
        const qint64 off = start.time().addSecs(2).msecsTo(began);
        QVERIFY2(off > -1000 && off < 1000, qPrintable(QString::number(off)));
        QCOMPARE(StatedTime(mails[1]), began);
        const QRegularExpressionMatch length =
            QRegularExpression("duró ([0-9]+) min ([0-9]+) s").match(Body(mails[1]).join('\n'));
        QVERIFY(length.hasMatch());
        const int seconds = length.captured(1).toInt() * 60 + length.captured(2).toInt();
        QVERIFY2(seconds >= 11 && seconds <= 13, qPrintable(QString::number(seconds)));
        QVERIFY(!deck->lblArchivo2->text().startsWith("Silencio"));

        // A deck that cannot record for a minute, and its recovery: one mail each, through the
        // same settings and sender.
        ClearMails();
        emit deck->Falla("IZQ", "La carpeta de grabación no existe");
        emit deck->GrabandoDeNuevo("IZQ");
        QTRY_COMPARE_WITH_TIMEOUT(Mails().size(), 2, 10000);
        const QStringList more = Mails();
        QCOMPARE(DecodedHeader(more[0], "Subject"), QString("Falla en IZQ"));
        QVERIFY(Body(more[0]).contains("Problema: La carpeta de grabación no existe"));
        QCOMPARE(DecodedHeader(more[1], "Subject"), QString("Grabando de nuevo IZQ"));
    }
};

QTEST_MAIN(TestDeadAir)
#include "tst_deadair.moc"
