#include "AlertMail.h"
#include "AlertQueue.h"
#include "ConfigAvisosFrm.h"
#include "Deck1Frm.h"
#include "DiskWatch.h"
#include "FormatSettings.h"
#include "IniFile.h"
#include "MailSender.h"
#include "MailTestUtil.h"
#include "MainFrm.h"
#include "MainSettings.h"
#include "ModalDismisser.h"
#include "SmtpClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <memory>

class TestAlerts : public QObject {
    Q_OBJECT

    TModalDismisser FDismisser;
    // Replaced in init(); letting go of the old object deletes its folder, so a test starts
    // without a guardavoz.ini.
    std::unique_ptr<QTemporaryDir> FDir;

    // Replaces the whole file. A failed QVERIFY returns from this helper only, so the calling test
    // is marked as failed but still runs on.
    void PutMain(const QByteArray &bytes) {
        QFile f(FDir->filePath("guardavoz.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A missing file and an empty one both give an empty array, so tests that must prove that
    // nothing was written ask QFile::exists instead.
    QByteArray MainFile() {
        QFile f(FDir->filePath("guardavoz.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Qt Test runs this once before the first test, so the number and date formats are set before
    // a window or dialog is built.
    void initTestCase() { InitFormatSettings(); }
    // Runs before each test and each data row. Without the clearing, counts such as one mail or
    // one message box would include those of earlier tests.
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        ClearMails();
        FDismisser.Texts.clear();
    }

    // A megabyte is 1 << 20 = 1048576 bytes and the remainder is dropped, so one byte less gives
    // 0. A folder that cannot be measured (-1) counts as 0, while an empty folder text is left out
    // of the minimum.
    void megabytes_data() {
        QTest::addColumn<QList<qint64>>("free"); // -2: an empty folder text
        QTest::addColumn<qint64>("megabytes");
        QTest::newRow("1 048 575 bytes") << QList<qint64>{1048575} << qint64(0);
        QTest::newRow("1 048 576 bytes") << QList<qint64>{1048576} << qint64(1);
        QTest::newRow("not measurable") << QList<qint64>{-1} << qint64(0);
        QTest::newRow("the least of two") << QList<qint64>{900LL << 20, 300LL << 20} << qint64(300);
        QTest::newRow("empty folders skipped") << QList<qint64>{-2, 700LL << 20} << qint64(700);
        QTest::newRow("nothing measured") << QList<qint64>{-2} << qint64(0);
    }
    void megabytes() {
        QFETCH(QList<qint64>, free);
        QFETCH(qint64, megabytes);
        QStringList folders;
        for (qsizetype i = 0; i < free.size(); ++i)
            folders << (free[i] == -2 ? QString() : QString("/f%1").arg(i));
        // Stands in for the disk: "/f1" without its first two characters is "1", the index into
        // the row's sizes. An empty text would give index 0, which holds -2 in the rows that use
        // one, so a folder that was not skipped would spoil the result.
        const auto bytes = [&](const QString &folder) {
            return std::int64_t(free[folder.mid(2).toInt()]);
        };
        QCOMPARE(qint64(DiskWatch::FreeMegabytes(folders, bytes)), megabytes);
    }

    // The limit comes first, then the free megabytes, which must be strictly below it: 499 under a
    // limit of 500 alerts, 500 does not. Limits of 0 and -5 give no alert even with nothing free.
    void threshold() {
        QVERIFY(!DiskWatch::ShouldAlert(500, 500));
        QVERIFY(DiskWatch::ShouldAlert(500, 499));
        QVERIFY(!DiskWatch::ShouldAlert(0, 0));
        QVERIFY(!DiskWatch::ShouldAlert(-5, 0));
    }

    void freeSpaceOfRealFolders() {
        QVERIFY(DiskWatch::FreeBytes(FDir->path()) > 0);
        // A folder not made yet: its nearest existing parent's file system.
        QCOMPARE(DiskWatch::FreeBytes(FDir->filePath("no/aun")) > 0, true);
        // -1 keeps "cannot be measured" apart from a full disk, which would be 0 bytes.
        QCOMPARE(DiskWatch::FreeBytes(QString()), std::int64_t(-1));
    }

    // Only the bare address is kept from "name <address>", and a comma inside quotes does not
    // split, so "Radio, S.A." stays one entry. A line break would end the header or command the
    // address is written into and start another, so such text is refused whole, not trimmed.
    void addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parsed"); // empty: refused
        QTest::newRow("one") << "ops@radio.example" << QStringList{"ops@radio.example"};
        QTest::newRow("names and commas") << "a@b.c, Juan Pérez <j@x.y>, \"Radio, S.A.\" <r@z.w>"
                                          << QStringList{"a@b.c", "j@x.y", "r@z.w"};
        QTest::newRow("header injection") << "a@b.c\r\nBcc: x@y.z" << QStringList{};
        QTest::newRow("command injection") << "a@b.c>\r\nRCPT TO:<x@y.z" << QStringList{};
        QTest::newRow("not an address") << "operador" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void addresses() {
        QFETCH(QString, text);
        QFETCH(QStringList, parsed);
        QList<AlertMail::TAddress> list;
        QString error;
        const bool ok = AlertMail::ParseAddressList(text, list, error);
        QCOMPARE(ok, !parsed.isEmpty());
        QStringList got;
        for (const auto &a : list)
            got << a.Address;
        QCOMPARE(got, ok ? parsed : QStringList{});
        if (!ok)
            QVERIFY(!error.isEmpty());
    }

    // Names, an IPv4 address and a bracketed IPv6 address pass. A single character out of place,
    // such as a trailing line break or a leading hyphen, refuses the whole name.
    void serverNames() {
        for (const char *good : {"smtp.radio.example", "127.0.0.1", "localhost", "[::1]"})
            QVERIFY2(AlertMail::IsServerName(good), good);
        for (const char *bad : {"", "smtp.radio.example\r\n", "a b", "smtp/x", "-smtp", "a@b"})
            QVERIFY2(!AlertMail::IsServerName(bad), bad);
    }

    // The alert through the main window, into a real SMTP server.
    // A channel that dips every 6 s for a day against a server that takes 50 s a send: one
    // mail waits per station and event, a station's dead air goes at most once in ten minutes
    // (and its end once after it) and tells how often it repeated, and what waited over a day
    // is dropped.
    void alertQueueStaysBounded() {
        // The queue takes the time as an argument, so a whole day is simulated in 86400 / 6 =
        // 14400 steps without waiting. busyUntil plays the part of a send still in progress.
        TAlertQueue queue;
        const QDateTime start(QDate(2026, 5, 17), QTime(10, 0));
        QDateTime busyUntil = start;
        int sent = 0, deadAirSent = 0, largest = 0;
        QDateTime lastDeadAir;
        for (int s = 0; s < 24 * 3600; s += 6) {
            const QDateTime now = start.addSecs(s);
            const bool silent = (s / 6) % 2 == 0;
            // Silence and returning audio alternate at each step under one key, so a later push
            // takes the place of the waiting one. The last argument marks the return of the audio
            // as the answer to a silence.
            queue.Push("silencio:XH111", "silencio:XH111", 600,
                       silent ? "Silencio en XH111" : "Volvió el audio en XH111", {"estado"}, false,
                       now, !silent);
            if (s % 60 == 0)
                queue.Push("Falla en XE", "Falla en XE", 0, "Falla en XE", {"x"}, false, now);
            // Measured after the pushes and before anything is taken, which is when the queue is
            // at its fullest.
            largest = std::max(largest, queue.Size());
            if (now < busyUntil)
                continue;
            // With steps of 6 s and sends of 50 s, the next mail can leave 54 s after the last at
            // the earliest, so many pushes pile up between two sends.
            if (const auto mail = queue.TakeNext(now)) {
                ++sent;
                busyUntil = now.addSecs(50);
                if (mail->Family == "silencio:XH111") {
                    ++deadAirSent;
                    // Answers are left out of the spacing check, since the end of a silence need
                    // not wait ten minutes after its start.
                    if (!mail->Answer) {
                        if (lastDeadAir.isValid())
                            QVERIFY(lastDeadAir.secsTo(now) >= 600);
                        lastDeadAir = now;
                    }
                    if (deadAirSent > 1)
                        QVERIFY2(mail->Body.last().contains("se repitió"),
                                 qPrintable(mail->Body.join('|')));
                }
            }
        }
        // One mail for each of the two keys, although 14400 and 1440 pushes were made.
        QCOMPARE(largest, 2);
        // A silence each ten minutes, and its end at most once after it.
        QVERIFY2(deadAirSent >= 144 && deadAirSent <= 290,
                 qPrintable(QString::number(deadAirSent)));
        // The other event gets its mails out too and is not starved by the noisier one. The bounds
        // above come from 86400 / 600 = 144 periods, with up to two mails in each and two to
        // spare.
        QVERIFY(sent > deadAirSent);

        // Nobody sends for over a day: both go, as dropped.
        TAlertQueue stale;
        // At the moment of taking, these are 48 and 47 hours old, both past the one-day limit. The
        // flag set on the second does not save it.
        stale.Push("a", "a", 0, "A", {}, false, start);
        stale.Push("b", "b", 0, "B", {}, true, start.addSecs(3600));
        QList<TAlertQueue::TMail> dropped;
        QVERIFY(!stale.TakeNext(start.addDays(2), &dropped));
        QCOMPARE(dropped.size(), 2);
        QVERIFY(stale.IsEmpty());
        // Held back by its spacing: when it may go is told.
        TAlertQueue held;
        // The 600 s count from S1 at the start and not from the push of S2 ten seconds later, so
        // S2 may go at second 600, not 610.
        held.Push("s", "s", 600, "S1", {}, false, start);
        QVERIFY(held.TakeNext(start));
        held.Push("s", "s", 600, "S2", {}, false, start.addSecs(10));
        QVERIFY(!held.TakeNext(start.addSecs(20)));
        QCOMPARE(held.NextReady(start.addSecs(20)), start.addSecs(600));
        QCOMPARE(held.TakeNext(start.addSecs(600))->Subject, QString("S2"));
    }

    void alertMailOncePerArming() {
        // The limit is set so high that the free space of the test machine is expected to lie
        // below it, which makes the alert due on the first check.
        PutMain("[CONFIG]\nCANALES=2\nACTIVO=1\nLIMITEMB=1000000000\nSMTPServer=127.0.0.1\n"
                "SMTPPuerto=" SMTP_PORT "\nMAIL=Operador <ops@radio.example>, b@radio.example\n"
                "REMITENTE=grabador@radio.example\n");
        TfrmMain w(TAppPaths::InFolder(FDir->path()));
        QVERIFY(w.Timer->isActive());
        w.Deck(0)->edRuta->setText(FDir->path());
        // Called directly instead of waiting for the interval. Disarming happens inside this call
        // and delivery after it, so the first is checked at once and the second by polling.
        w.TimerTimer();
        QVERIFY(!w.Timer->isActive()); // disarmed before the mail left
        QTRY_COMPARE_WITH_TIMEOUT(Mails().size(), 1, 10000);
        const QString mail = Mails().first();
        QCOMPARE(Header(mail, "From"), QString("grabador@radio.example"));
        QCOMPARE(Header(mail, "Sender"), QString("grabador@radio.example"));
        QVERIFY(Header(mail, "To").contains("ops@radio.example"));
        QCOMPARE(Header(mail, "Subject"),
                 "Mensaje de Orvane Guardavoz. (" + QSysInfo::machineHostName() + ")");
        QVERIFY(!Header(mail, "Date").isEmpty());
        // The part after the @ is the domain of the REMITENTE address.
        QVERIFY(Header(mail, "Message-ID").endsWith("@radio.example>"));
        const QStringList body = Body(mail);
        QCOMPARE(body.size(), 5);
        QCOMPARE(body[0], QString("Este es un mensaje automático generado por Orvane Guardavoz."));
        QCOMPARE(body[1], QString());
        // Compared with the figure the window kept, not with a new measurement, because free space
        // can change between the two.
        QCOMPARE(body[2], QString("El disco duro está por llenarse, solo quedan %1 megabytes "
                                  "libres.")
                              .arg(w.FMegasLibres));
        QVERIFY(QRegularExpression("^Fecha y hora del mensaje: \\d\\d/\\d\\d/\\d{4}"
                                   "( \\d\\d:\\d\\d:\\d\\d)?$")
                    .match(body[4])
                    .hasMatch());
        QVERIFY(FDismisser.Texts.isEmpty());               // success shows nothing
        QCOMPARE(w.Deck(0)->edRuta->text(), FDir->path()); // never upper-cased

        // Armed again (the dialog closed with alerts active): one more, with its own lines.
        w.LeeINI();
        // Reading the settings again with ACTIVO=1 is what arms the timer that the first alert
        // switched off.
        QVERIFY(w.Timer->isActive());
        w.TimerTimer();
        QTRY_COMPARE_WITH_TIMEOUT(Mails().size(), 2, 10000);
        QCOMPARE(Body(Mails().last()).size(), 5);
    }

    // The Date header is RFC 5322: a strict parser reads back the moment and its offset.
    void dateHeaderIsRfc5322_data() {
        // Seconds east of UTC: 19800 = 5 * 3600 + 30 * 60 gives +05:30, a zone where hours alone
        // would not be enough.
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("iso");
        QTest::newRow("+05:30") << 19800 << "2026-12-15T09:24:26+05:30";
        QTest::newRow("-03:00") << -10800 << "2026-12-15T09:24:26-03:00";
        // Python yields a date without any offset for "-0000", so this row also requires that UTC
        // be written as "+0000".
        QTest::newRow("UTC") << 0 << "2026-12-15T09:24:26+00:00";
    }
    void dateHeaderIsRfc5322() {
        QFETCH(int, offset);
        QFETCH(QString, iso);
        const QDateTime now(QDate(2026, 12, 15), QTime(9, 24, 26), QTimeZone(offset));
        // The moment is passed in and not read from the clock, so the header can be compared to
        // the second.
        const QString mail = QString::fromLatin1(AlertMail::BuildMessage(
            "g@r.e", {{QString(), "o@r.e"}}, AlertMail::Subject, AlertMail::TestBody(now), now));
        const QString date = Header(mail, "Date");
        QProcess python;
        // The arguments go as a list without a shell, so the date reaches Python as one argument
        // despite its spaces.
        python.start("/usr/bin/python3",
                     {"-c",
                      "import sys, email.utils; "
                      "print(email.utils.parsedate_to_datetime(sys.argv[1]).isoformat())",
                      date});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), iso);
    }

    // A failed alert is tried again until one is delivered, with one message box open at most.
    void aFailedAlertIsRetried() {
        // Nothing is expected to listen on port 1, so the connection fails quickly and the retry
        // path starts.
        PutMain("[CONFIG]\nCANALES=1\nACTIVO=1\nLIMITEMB=1000000000\nSMTPServer=127.0.0.1\n"
                "SMTPPuerto=1\nMAIL=ops@radio.example\nREMITENTE=grabador@radio.example\n");
        TfrmMain w(TAppPaths::InFolder(FDir->path()));
        // A short interval lets several attempts fit into the ten seconds below.
        w.AlertRetryMs = 200;
        w.Deck(0)->edRuta->setText(FDir->path());
        FDismisser.Texts.clear();
        w.TimerTimer();
        QTRY_VERIFY_WITH_TIMEOUT(FDismisser.Texts.size() >= 2, 10000); // tried again
        for (const QString &text : FDismisser.Texts)
            QVERIFY2(text.startsWith("No se pudo conectar con el servidor de correo"),
                     qPrintable(text));
        // Counts the message boxes visible right now. Several failures have been reported by this
        // time, and their boxes must not stack up.
        const QWidgetList windows = QApplication::topLevelWidgets();
        QVERIFY(std::count_if(windows.begin(), windows.end(), [](QWidget *widget) {
                    return qobject_cast<QMessageBox *>(widget) && widget->isVisible();
                }) <= 1);
        // The server is reachable again: the next attempt delivers, and the attempts stop.
        w.FSMTPPuerto = QString(SMTP_PORT).toInt();
        QTRY_COMPARE_WITH_TIMEOUT(Mails().size(), 1, 10000);
        // Three retry intervals of 200 ms: if the attempts went on after the delivery, a second
        // mail would have come by then.
        QTest::qWait(600);
        QCOMPARE(Mails().size(), 1);
    }

    void badSettingsAreRefusedNotSent() {
        // The line break in the text ends the MAIL value, so the RCPT line is a separate line of
        // the file and the recipient stays valid. What is refused is the stray ">" after the
        // sender.
        PutMain("[CONFIG]\nCANALES=1\nACTIVO=1\nLIMITEMB=1000000000\nSMTPServer=127.0.0.1\n"
                "SMTPPuerto=" SMTP_PORT "\nMAIL=ops@radio.example\nRCPT TO:<x@y.z>\n"
                "REMITENTE=grabador@radio.example>\n");
        TfrmMain w(TAppPaths::InFolder(FDir->path()));
        w.TimerTimer();
        QTRY_COMPARE(FDismisser.Texts.size(), 1);
        QVERIFY(FDismisser.Texts.first().contains("REMITENTE"));
        // Gives a mail sent by mistake time to arrive before the check that there is none.
        QTest::qWait(300);
        QVERIFY(Mails().isEmpty());
    }

    void serverFailuresShowTheClientsText() {
        // A server that refuses, one that never answers (the limit holds), an unknown host.
        QTcpServer refusing;
        QVERIFY(refusing.listen(QHostAddress::LocalHost));
        // Sends a 554 in place of the 220 greeting, so the exchange fails before the client has
        // given a command.
        connect(&refusing, &QTcpServer::newConnection, this, [&refusing] {
            QTcpSocket *s = refusing.nextPendingConnection();
            s->write("554 No se aceptan mensajes\r\n");
            s->flush();
        });
        // Listening is enough for the system to complete the connection; as nothing is ever
        // written, the client is left waiting for the greeting.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        TMailSender sender;
        // The first argument of the signal is the result text. One sender serves the sends in
        // turn, so the last entry belongs to the latest send, provided each is awaited before the
        // next.
        QSignalSpy finished(&sender, &TMailSender::Finished);
        const QByteArray message = AlertMail::BuildMessage(
            "g@r.e", {{QString(), "o@r.e"}}, AlertMail::Subject,
            AlertMail::TestBody(QDateTime::currentDateTime()), QDateTime::currentDateTime());

        sender.Send("127.0.0.1", refusing.serverPort(), "g@r.e", {"o@r.e"}, message);
        QVERIFY(finished.wait(10000));
        // In Spanish, with the client's detail after it.
        QVERIFY2(finished.last().first().toString().contains(QRegularExpression(
                     "^(El servidor de correo|Se cortó|No se pudo enviar).*: .*554")),
                 qPrintable(finished.last().first().toString()));

        QElapsedTimer clock;
        clock.start();
        // Limits of one and two seconds replace the production 15 and 60; the check below leaves
        // room for a slow machine.
        sender.Send("127.0.0.1", silent.serverPort(), "g@r.e", {"o@r.e"}, message,
                    TSmtpLimits{std::chrono::seconds(1), std::chrono::seconds(2)});
        QVERIFY(finished.wait(10000));
        QVERIFY(clock.elapsed() < 6000);
        QVERIFY2(finished.last().first().toString().startsWith(
                     "El servidor de correo no respondió a tiempo"),
                 qPrintable(finished.last().first().toString()));

        // A server that takes the whole message and then says nothing: the limit is the whole
        // exchange's, the wait for its last answer included.
        QTcpServer stalling;
        QVERIFY(stalling.listen(QHostAddress::LocalHost));
        connect(&stalling, &QTcpServer::newConnection, this, [&stalling] {
            QTcpSocket *s = stalling.nextPendingConnection();
            s->write("220 listo\r\n");
            // Whether DATA has been seen must outlast this handler, so the flag is shared with the
            // reading lambda, which lives as long as its connection.
            auto data = std::make_shared<bool>(false);
            connect(s, &QTcpSocket::readyRead, s, [s, data] {
                // One signal may bring several lines, hence the loop; an incomplete line stays in
                // the buffer until the rest arrives.
                while (s->canReadLine()) {
                    const QByteArray line = s->readLine();
                    if (*data)
                        continue; // the message, and then silence
                    if (line.startsWith("DATA")) {
                        *data = true;
                        s->write("354 adelante\r\n");
                    } else {
                        s->write("250 bien\r\n");
                    }
                }
            });
        });
        clock.restart();
        sender.Send("127.0.0.1", stalling.serverPort(), "g@r.e", {"o@r.e"}, message,
                    TSmtpLimits{std::chrono::seconds(1), std::chrono::seconds(2)});
        QVERIFY(finished.wait(10000));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(
            finished.last().first().toString().startsWith("El servidor de correo no respondió"));

        // Cancelled, or the sender destroyed, while the server is silent: over at once.
        sender.Send("127.0.0.1", silent.serverPort(), "g@r.e", {"o@r.e"}, message);
        // Time to connect and begin waiting, so that the cancel meets a send under way.
        QTest::qWait(300);
        clock.restart();
        sender.Cancel();
        // A cancelled send reports through Finished as well. The default total limit is 60 s, so
        // an end this early can only come from the cancel.
        QVERIFY(finished.wait(2000));
        QVERIFY(clock.elapsed() < 1500);
        QCOMPARE(finished.last().first().toString(), QString("Envío de correo cancelado."));
        {
            TMailSender doomed;
            doomed.Send("127.0.0.1", silent.serverPort(), "g@r.e", {"o@r.e"}, message);
            QTest::qWait(300);
            // The last statement of the block: the destructor runs at the closing brace, so the
            // time read after it is the destructor's.
            clock.restart();
        }
        QVERIFY(clock.elapsed() < 2000);

        // Nothing listens: said so.
        sender.Send("127.0.0.1", 1, "g@r.e", {"o@r.e"}, message);
        QVERIFY(finished.wait(20000));
        QVERIFY2(finished.last().first().toString().startsWith(
                     "No se pudo conectar con el servidor de correo: "),
                 qPrintable(finished.last().first().toString()));
        // The production limits.
        QCOMPARE(TSmtpLimits{}.Connect.count(), 15);
        QCOMPARE(TSmtpLimits{}.Total.count(), 60);
    }

    void testMailTwiceWithTheValuesOnScreen() {
        TfrmConfigAvisos dialog(FDir->filePath("guardavoz.ini"), "grabador@radio.example");
        dialog.edServer->setText("127.0.0.1");
        dialog.edPuerto->setValue(QString(SMTP_PORT).toInt());
        dialog.edMail->setText("ops@radio.example");
        QSignalSpy finished(dialog.Sender(), &TMailSender::Finished);
        // The second round shows that the dialog can send again once the first mail has finished.
        for (int i = 0; i < 2; ++i) {
            dialog.btnMensajePrueba->click();
            QVERIFY(finished.wait(10000));
        }
        QTRY_COMPARE(Mails().size(), 2);
        for (const QString &mail : Mails())
            QCOMPARE(Body(mail).size(), 3);
        QCOMPARE(Body(Mails().first())[0],
                 QString("Este es un mensaje de prueba generado por Orvane Guardavoz."));
        QVERIFY(!QFile::exists(FDir->filePath("guardavoz.ini"))); // a test writes nothing
        // An unknown host: the client's text in a message box; the dialog stays.
        dialog.edServer->setText("nohost.invalid");
        // The .invalid domain is reserved and never resolves, so this fails in the name lookup
        // whatever the network.
        dialog.btnMensajePrueba->click();
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE(FDismisser.Texts.size(), 1);
        QVERIFY(FDismisser.Texts.first().contains("resolve", Qt::CaseInsensitive));
    }

    // "Aceptar" stores the fields; "Cancelar" leaves the file as it was. The limit reads with
    // its thousands grouped by points, since the program writes decimals with a comma.
    void dialogStoresOnlyWithAceptar_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("Aceptar") << false;
        QTest::newRow("Cancelar") << true;
    }
    void dialogStoresOnlyWithAceptar() {
        QFETCH(bool, cancel);
        // PASS and RUTA are not fields of this dialog: storing must keep them, and cancelling must
        // leave the file the same byte for byte.
        PutMain("[CONFIG]\nPASS=ABC\nRUTA=/r\n");
        const QByteArray before = MainFile();
        TfrmConfigAvisos dialog(FDir->filePath("guardavoz.ini"), "grabador@radio.example");
        dialog.show();
        dialog.edServer->setText("smtp.radio.example");
        dialog.edMail->setText("ops@radio.example");
        dialog.edPuerto->findChild<QLineEdit *>()->setText("abc"); // not a number: 0
        // Put into the inner line edit as if typed. It reads as two million and is capped at the
        // maximum, so 1.000.000 is shown and 1000000 stored.
        dialog.edLimiteMB->findChild<QLineEdit *>()->setText("2.000.000");
        dialog.chkActivar->setChecked(true);
        (cancel ? dialog.btnCancelar : dialog.btnAceptar)->click();
        if (cancel) {
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(MainFile(), before);
            return;
        }
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.edLimiteMB->text(), QString("1.000.000"));
        // Set after the dialog was accepted, so it tests only the display; the file read below
        // still holds the capped value.
        dialog.edLimiteMB->setValue(1000);
        QCOMPARE(dialog.edLimiteMB->text(), QString("1.000"));
        const TIniFile ini(FDir->filePath("guardavoz.ini"));
        QCOMPARE(ini.ReadString("CONFIG", "SMTPServer", {}), QString("smtp.radio.example"));
        QCOMPARE(ini.ReadString("CONFIG", "MAIL", {}), QString("ops@radio.example"));
        // The default of -1 tells a stored 0 from a missing key.
        QCOMPARE(ini.ReadInteger("CONFIG", "SMTPPuerto", -1), 0);
        QCOMPARE(ini.ReadInteger("CONFIG", "LIMITEMB", -1), 1000000);
        QCOMPARE(ini.ReadBool("CONFIG", "ACTIVO", false), true);
        QCOMPARE(ini.ReadString("CONFIG", "PASS", {}), QString("ABC")); // untouched
    }

    // A sender without a domain (a machine named "vm") is refused by most servers: the dialog
    // says that a sender must be set, and where.
    void aSenderWithoutDomainIsSaid() {
        // A host name alone is not a domain, and a dot at its end does not make it one.
        QVERIFY(!SenderHasDomain("guardavoz@vm"));
        QVERIFY(!SenderHasDomain("guardavoz@vm."));
        QVERIFY(SenderHasDomain("guardavoz@vm.radio.example"));
        QVERIFY(!DefaultRemitente().isEmpty());
        TfrmConfigAvisos bare(FDir->filePath("guardavoz.ini"), "guardavoz@vm");
        QVERIFY(bare.lblRemitente);
        QVERIFY(bare.lblRemitente->text().contains("REMITENTE=usuario@dominio en guardavoz.ini"));
        QVERIFY(bare.lblRemitente->text().contains("\"guardavoz@vm\" no tiene dominio"));
        bare.show();
        QVERIFY(bare.lblRemitente->isVisible());
        // The notice takes up room in the dialog, so the lower right corner of the button must
        // still lie inside it.
        QVERIFY(bare.rect().contains(
            bare.btnAceptar->mapTo(&bare, bare.btnAceptar->rect().bottomRight())));
        // Saves a picture of the dialog only when the variable names a folder; an ordinary run
        // skips it.
        if (qEnvironmentVariableIsSet("GUARDAVOZ_SHOTS"))
            bare.grab().save(qEnvironmentVariable("GUARDAVOZ_SHOTS") + "/avisos.png");
        TfrmConfigAvisos full(FDir->filePath("guardavoz.ini"), "grabador@radio.example");
        // The label is created only when there is something to say, so code that uses it must
        // allow for null.
        QVERIFY(!full.lblRemitente);
    }

    void closeBoxStoresNothingAndTheWindowReadsAgain() {
        PutMain("[CONFIG]\nCANALES=1\nSMTPServer=viejo.example\nACTIVO=1\n");
        TfrmMain w(TAppPaths::InFolder(FDir->path()));
        const QByteArray before = MainFile();
        // The menu handler below blocks while its dialog is open, so the closing is scheduled
        // first and runs inside the dialog's own event loop. A failed QVERIFY here leaves only the
        // lambda.
        QTimer::singleShot(100, [] {
            auto *dialog = qobject_cast<TfrmConfigAvisos *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->edServer->setText("nuevo.example");
            dialog->close(); // the close box
        });
        // Written after the window read its settings and before the dialog opens, so a limit of 77
        // in the window can only come from a second reading.
        PutMain(before + "LIMITEMB=77\n"); // changed by hand meanwhile: read again anyway
        w.mnuConfigAvisosClick();
        QCOMPARE(MainFile(), before + "LIMITEMB=77\n");
        QCOMPARE(w.FSMTPServer, QString("viejo.example"));
        QCOMPARE(w.FLimiteMB, 77);
    }

    void invalidFieldsAreNamedAndNotStored() {
        TfrmConfigAvisos dialog(FDir->filePath("guardavoz.ini"), "grabador@radio.example");
        dialog.edServer->setText("smtp.radio.example");
        dialog.edMail->setText("ops@radio.example\nBcc: todos@radio.example");
        dialog.btnAceptar->click();
        // One box only, and it names the field at fault, so the user knows which one to correct.
        QCOMPARE(FDismisser.Texts.size(), 1);
        QVERIFY(FDismisser.Texts.first().startsWith("Dirección de correo destino"));
        QVERIFY(!QFile::exists(FDir->filePath("guardavoz.ini")));
        // Rejected is 0, the value result() has until a dialog is accepted, so this shows that the
        // click did not go through.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
