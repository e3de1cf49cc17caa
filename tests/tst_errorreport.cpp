/*
 * Tests error reporting from end to end: the log file's size limits, exceptions that escape into
 * the event loop, the report window and the last report of a crashing process. Each test works in
 * a temporary folder of its own and reads the log back from there. A test that brings up the modal
 * report window must first arm a timer that will press one of its buttons, because the call that
 * opens the window does not come back until it is answered. The tests of escaped exceptions also
 * install a handler in the application object, so the program needs its own main.
 */
#include "ErrorLog.h"
#include "ErrorReportFrm.h"
#include "ExceptionHandler.h"
#include "GuardavozApplication.h"
#include "IniFile.h"
#include "MainFrm.h"
#include "ModalDismisser.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

class TestErrorReport : public QObject {
    Q_OBJECT

    TModalDismisser FDismisser;

    std::unique_ptr<QTemporaryDir> FDir;
    TAppPaths Paths() const { return TAppPaths::InFolder(FDir->path()); }
    // A file that cannot be opened reads as empty, so a missing log fails the checks for its
    // content instead of stopping the test here.
    static QByteArray Read(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Answers the report window, once it shows, with the named button; reports what it saw.
    struct TAnswer {
        QString Text;
        bool Seen = false;
    };
    // Call this before whatever opens the window: the timer then fires inside the window's own
    // event loop. It goes on polling until a report window is the active modal one, and it writes
    // through the reference, so answer must live until then.
    static void AnswerReport(QPushButton *TfrmErrorReport::*button, TAnswer &answer) {
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, button, &answer] {
            auto *window = qobject_cast<TfrmErrorReport *>(QApplication::activeModalWidget());
            if (!window)
                return;
            answer.Seen = true;
            // The labels are read before the click, which may close the window. Their texts are
            // joined with nothing between them, so tests look for a part of the text.
            for (QLabel *label : window->findChildren<QLabel *>())
                answer.Text += label->text();
            (window->*button)->click();
            // Deleted later, not at once, because this code is running from the timer's own
            // signal.
            poll->deleteLater();
        });
        poll->start(20);
    }

private slots:
    // Qt Test calls this before each test; replacing the pointer also deletes the previous test's
    // folder.
    void init() { FDir = std::make_unique<QTemporaryDir>(); }

    void logKeepsNewestReportsUnderTheLimit() {
        const QString file = Paths().ErrorReportFile();
        // 300 reports of more than 900 bytes pass 270,000 bytes in all, so Append has to drop the
        // oldest ones along the way.
        for (int i = 0; i < 300; ++i)
            QVERIFY(ErrorLog::Append(file, QString(ErrorLog::Separator) + "Informe " +
                                               QString::number(i) + "\n" +
                                               QString(900, QChar('x'))));
        const QByteArray text = Read(file);
        QVERIFY(text.size() <= ErrorLog::FileLimit - ErrorLog::CrashReserve);
        // The lower bound catches a trim that throws away far more than it needs to.
        QVERIFY(text.size() > ErrorLog::FileLimit / 2);
        QVERIFY(text.startsWith(ErrorLog::Separator)); // only whole reports are left
        QVERIFY(text.contains("Informe 299\n"));
        QVERIFY(!text.contains("Informe 0\n"));
    }

    void oversizedReportKeepsItsBeginning() {
        const QString file = Paths().ErrorReportFile();
        // A single report larger than the whole allowance: dropping whole reports would leave
        // nothing, so this one is cut at its end to fill the allowance exactly.
        const QString report = QString(ErrorLog::Separator) + "Enorme\n" + QString(300000, 'y');
        QVERIFY(ErrorLog::Append(file, report));
        const QByteArray text = Read(file);
        QCOMPARE(text.size(), ErrorLog::FileLimit - ErrorLog::CrashReserve);
        QVERIFY(text.startsWith(QByteArray(ErrorLog::Separator) + "Enorme\n"));
    }

    void trimAtStartMakesRoomForAFatalReport() {
        const QString file = Paths().ErrorReportFile();
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written straight to the file, since Append would already keep it within the limit.
        for (int i = 0; i < 200; ++i)
            f.write(QByteArray(ErrorLog::Separator) + "viejo " + QByteArray::number(i) + "\n" +
                    QByteArray(700, 'z') + "\n");
        // Closing flushes what QFile still buffers, so that Trim finds all 200 reports on disk.
        f.close();
        QVERIFY(ErrorLog::Trim(file));
        QVERIFY(QFileInfo(file).size() <= ErrorLog::FileLimit - ErrorLog::CrashReserve);
        QVERIFY(Read(file).contains("viejo 199\n"));
    }

    void escapedExceptionIsReportedAndTheProgramGoesOn() {
        int closes = 0;
        TExceptionHandler handler(Paths(), [&closes] { ++closes; });
        QSignalSpy written(&handler, &TExceptionHandler::ReportWritten);
        static_cast<TGuardavozApplication *>(qApp)->SetExceptionHandler(&handler);

        TAnswer answer;
        AnswerReport(&TfrmErrorReport::btnContinuar, answer);
        // Thrown from a timer, so it leaves through the event loop that QTRY_VERIFY turns below,
        // not through this function.
        QTimer::singleShot(0, [] { throw EIniFileException("Unable to write to /x/Conf0.ini"); });
        bool laterEventRan = false;
        QTimer::singleShot(50, [&laterEventRan] { laterEventRan = true; });
        QTRY_VERIFY(laterEventRan);
        // The handler is a local object, so the application must let go of it before it is
        // destroyed.
        static_cast<TGuardavozApplication *>(qApp)->SetExceptionHandler(nullptr);

        QVERIFY(answer.Seen);
        QVERIFY(answer.Text.contains("Unable to write to /x/Conf0.ini"));
        QCOMPARE(written.size(), 1);
        QCOMPARE(closes, 0);
        const QByteArray log = Read(Paths().ErrorReportFile());
        QVERIFY(log.startsWith(ErrorLog::Separator));
        QVERIFY(log.contains("Error: Unable to write to /x/Conf0.ini"));
        QVERIFY(log.contains("Tipo: EIniFileException"));
    }

    void failedSettingsWriteFromACommandReachesTheHandler() {
        // A path below a regular file cannot be created by any user, not even root, whom a
        // read-only folder would not stop.
        QFile plain(FDir->filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // Settings live below a regular file, so GuardaINI cannot write.
        const TAppPaths paths = TAppPaths::InFolder(plain.fileName());
        TfrmMain w(paths);
        QPushButton command("Guardar");
        connect(&command, &QPushButton::clicked, &w, &TfrmMain::GuardaINI);
        command.show();
        QVERIFY(QTest::qWaitForWindowExposed(&command));

        // The handler gets the writable folder, not the broken paths given to the window, so the
        // report itself can still be saved.
        TExceptionHandler handler(Paths(), {});
        static_cast<TGuardavozApplication *>(qApp)->SetExceptionHandler(&handler);
        TAnswer answer;
        AnswerReport(&TfrmErrorReport::btnContinuar, answer);
        // A click makes the exception leave through event delivery; calling GuardaINI directly
        // would throw it into the test.
        QTest::mouseClick(&command, Qt::LeftButton);
        QTRY_VERIFY(answer.Seen);
        static_cast<TGuardavozApplication *>(qApp)->SetExceptionHandler(nullptr);

        const QString text = "Unable to write to " + paths.MainSettingsFile();
        QVERIFY(answer.Text.contains(text));
        QVERIFY(Read(Paths().ErrorReportFile()).contains(text.toUtf8()));
    }

    void closeChoiceClosesTheMainWindowTheOrderlyWay() {
        int closes = 0;
        TExceptionHandler handler(Paths(), [&closes] { ++closes; });
        TAnswer answer;
        AnswerReport(&TfrmErrorReport::btnCerrar, answer);
        // Seen is checked right after this with no wait, so Handle must return only once the
        // window has been answered. The counter stands in for closing the main window.
        handler.Handle("fallo", "std::runtime_error", "prueba");
        QVERIFY(answer.Seen);
        QCOMPARE(closes, 1);
    }

    void reportWindowShowsTheReport() {
        TfrmErrorReport window("fallo", "informe completo", "soporte@radio.example");
        QVERIFY(window.btnEnviar->isEnabled());
        // The window is never shown, so isVisible would be false throughout; isVisibleTo tells
        // whether the field would appear along with it.
        QVERIFY(!window.memInforme->isVisibleTo(&window));
        window.btnMostrar->click();
        QVERIFY(window.memInforme->isVisibleTo(&window));
        QCOMPARE(window.memInforme->toPlainText(), QString("informe completo"));
        // Without a usable support address there is nothing to send to.
        for (const QString &address : {QString(), QString("a@b.c?cc=x@y.z"), QString("a\r\nb@c")})
            QVERIFY(!TfrmErrorReport("f", "r", address).btnEnviar->isEnabled());
    }

    void fatalSignalLeavesALastReport() {
        const QString file = Paths().ErrorReportFile();
        QProcess crash;
        // The crash happens in a separate process, which would otherwise take the test down, and
        // it gets the log's path as its argument.
        crash.start(CRASH_FIXTURE, {file});
        QVERIFY(crash.waitForFinished(30000));
        // CrashExit means the process died of the signal: writing the report must not turn the
        // crash into an ordinary exit.
        QCOMPARE(crash.exitStatus(), QProcess::CrashExit);
        const QByteArray log = Read(file);
        QVERIFY(log.startsWith(ErrorLog::Separator));
        QVERIFY(log.contains("Informe de error fatal"));
        QVERIFY(log.contains("SIGSEGV"));
        QVERIFY(log.contains("Pila de llamadas:\n"));
        QVERIFY(log.contains("crash_fixture(")); // at least one frame of the program itself
    }
};

int main(int argc, char *argv[]) {
    // The tests cast qApp to this class, which a plain QApplication from QTEST_MAIN would not
    // allow.
    TGuardavozApplication app(argc, argv);
    TestErrorReport test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_errorreport.moc"
