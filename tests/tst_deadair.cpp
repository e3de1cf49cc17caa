#include "AudioTestUtil.h"
#include "Deck1Frm.h"
#include "DeckRecorder.h"
#include "IniFile.h"
#include "MailTestUtil.h"
#include "MainFrm.h"
#include "ModalDismisser.h"
#include "PulseTestUtil.h"
#include "SilenceWatch.h"
#include "TroubleWatch.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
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

    // A deck that cannot record is told after a minute of failing in all within five minutes,
    // also when it drops every few seconds; short failures far apart are not; the recovery is
    // told once, and the next mail needs a new minute.
    void troubleAddsUp() {
        const QDateTime t0(QDate(2026, 5, 17), QTime(10, 0, 0));
        using E = TTroubleWatch::TEvent;
        auto run = [&](TTroubleWatch &watch, int toMs, int periodMs, int failingMs) {
            QList<QPair<int, E>> events;
            for (int ms = 0; ms < toMs; ms += 500)
                if (const E e = watch.Look(ms % periodMs < failingMs, t0.addMSecs(ms));
                    e != E::None)
                    events << qMakePair(ms, e);
            return events;
        };
        TTroubleWatch flapping; // 5 s failing, 1 s recording
        const auto told = run(flapping, 80000, 6000, 5000);
        QVERIFY(!told.isEmpty());
        QCOMPARE(told.first().second, E::Failed);
        QVERIFY2(told.first().first >= 70000 && told.first().first < 75000,
                 qPrintable(QString::number(told.first().first)));
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.at(1).second, E::Recovered);
        TTroubleWatch steady; // a minute straight
        const auto straight = run(steady, 70000, 1000000, 1000000);
        QCOMPARE(straight.size(), 1);
        QCOMPARE(straight.first().first, 60000);
        TTroubleWatch rare; // 15 s every two minutes: 45 s in any five minutes at most
        QCOMPARE(run(rare, 1200000, 120000, 15000), (QList<QPair<int, E>>{}));
    }

    // A silence under way when the program closed is taken up at the next start: no second
    // "Silencio" mail, and "Volvió el audio" tells its whole length once the sound is back.
    void aSilenceAcrossARestartEndsOnce() {
        // Stored in UTC, told in the station's time: six hours apart in Mexico City.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "America/Mexico_City");
        const auto restoreZone =
            qScopeGuard([zone] { zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone); });
        QTemporaryDir dir;
        const QString ini = dir.filePath("Conf0.ini");
        const QDateTime since = QDateTime::currentDateTime().addSecs(-120);
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[CONFIG]\nEstaci\xf3n1=XH111\nRuta=" + QFile::encodeName(dir.path()) +
                "\nDispositivoNombre=gv_a.monitor\nSilencioDB=-50\nSilencioSeg=8\n"
                "SilencioDesde1=" +
                since.toUTC().toString(Qt::ISODateWithMs).toLatin1() + "\n");
        f.close();
        TTonePlayer tone("gv_a", 440, 0.3, 440, 0.3);
        QVERIFY(tone.Ok());
        TfrmDeck1 deck(nullptr, 0, ini);
        QSignalSpy began(&deck, &TfrmDeck1::Silencio);
        QSignalSpy back(&deck, &TfrmDeck1::AudioVolvio);
        deck.TimerTimer();
        QVERIFY(deck.Recorder()->Running());
        QCOMPARE(deck.lblArchivo1->text(), "Silencio desde " + since.toString("HH:mm:ss"));
        QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 20000);
        QCOMPARE(began.size(), 0);
        QVERIFY(back.first().at(2).toLongLong() >= 120000);
        QCOMPARE(TIniFile(ini).ReadString("CONFIG", "SilencioDesde1", "x"), QString());
        deck.chkDesactivar->setChecked(true);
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
        // The service's status names the dead air too.
        QVERIFY2(w.StatusText().contains(
                     QRegularExpression("^Graban 2 de 2 estaciones; DER en silencio desde "
                                        "\\d\\d:\\d\\d:\\d\\d$")),
                 qPrintable(w.StatusText()));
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
