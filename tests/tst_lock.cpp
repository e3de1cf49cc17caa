#include "Bloqueo.h"
#include "BloqueoFrm.h"
#include "FormatSettings.h"
#include "IniFile.h"
#include "MainFrm.h"
#include "ModalDismisser.h"
#include "ProgramLog.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Plays the operator: at each password prompt, types the next answer (or cancels: nullopt).
// At the lock window, presses the button while answers remain.
class TOperator : public QObject {
public:
    explicit TOperator(QList<std::optional<QString>> answers) : FAnswers(std::move(answers)) {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *prompt = qobject_cast<QInputDialog *>(modal)) {
                Prompts << prompt->windowTitle() + "|" + prompt->labelText() + "|" +
                               QString::number(prompt->textEchoMode());
                const auto answer = FAnswers.isEmpty() ? std::nullopt : FAnswers.takeFirst();
                if (answer) {
                    prompt->setTextValue(*answer);
                    prompt->accept();
                } else {
                    prompt->reject();
                }
            } else if (auto *lock = qobject_cast<TfrmBloqueo *>(modal)) {
                // Queued: the prompt it opens runs its own loop, where this timer must fire too.
                if (!FAnswers.isEmpty())
                    QMetaObject::invokeMethod(lock->btnDesbloquear, &QPushButton::click,
                                              Qt::QueuedConnection);
                else if (OnLockedAndDone)
                    OnLockedAndDone(lock);
            }
        });
        FTimer.start(20);
    }
    void Add(const std::optional<QString> &answer) { FAnswers << answer; }
    QStringList Prompts;
    std::function<void(TfrmBloqueo *)> OnLockedAndDone;

private:
    QList<std::optional<QString>> FAnswers;
    QTimer FTimer;
};

} // namespace

class TestLock : public QObject {
    Q_OBJECT

    TModalDismisser FDismisser;
    std::unique_ptr<QTemporaryDir> FDir;
    TAppPaths Paths() const { return TAppPaths::InFolder(FDir->path()); }
    void PutMain(const QByteArray &bytes) {
        QFile f(Paths().MainSettingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    void initTestCase() { InitFormatSettings(); }
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        FDismisser.Texts.clear();
    }

    void digests_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("plain") << "a" << QByteArray("a");
        QTest::newRow("accented, Windows-1252")
            << QStringLiteral("niño €") << QByteArray("ni\xf1o \x80");
    }
    void digests() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
        QCOMPARE(MD5Hex(text), expected);
        QCOMPARE(MD5Hex(text).size(), 32);
        QCOMPARE(MD5Hex("a"), QString("0CC175B9C0F1B6A831C399E269772661"));
        QVERIFY(SameDigest(expected, expected));
        QVERIFY(!SameDigest(expected, expected.toLower()));
        QVERIFY(!SameDigest(expected, expected.left(31)));
    }

    void emptyPasswordStoresNothing() {
        TfrmMain w(Paths());
        TOperator op({QString(), std::nullopt}); // nothing typed, then the box cancelled
        const QString prompt =
            "Contraseña|Escriba la contresaña:|" + QString::number(QLineEdit::Password);
        w.mnuBloquearClick();
        QCOMPARE(op.Prompts, QStringList{prompt});
        QVERIFY(!QFile::exists(Paths().MainSettingsFile()));
        QVERIFY(FDismisser.Texts.isEmpty());
        QCOMPARE(PassMD5, QString());
        w.mnuBloquearClick(); // asks again, no lock without a password
        QCOMPARE(op.Prompts, (QStringList{prompt, prompt}));
        QVERIFY(!QFile::exists(Paths().MainSettingsFile()));
    }

    // The password is typed twice, and kept salted and slow in a file that only its owner can
    // read; the main file, readable by all, holds none of it.
    void settingAPasswordWritesPassAndRuta() {
        PutMain("[CONFIG]\nRUTA=/srv/rec\nMAIL=a@b.c\n");
        TfrmMain w(Paths());
        const QString again =
            "Contraseña|Escriba la contraseña otra vez:|" + QString::number(QLineEdit::Password);
        {
            // Two different texts: nothing is kept.
            TOperator op({QStringLiteral("Señal"), QStringLiteral("Senal")});
            w.mnuBloquearClick();
            QCOMPARE(op.Prompts.size(), 2);
            QCOMPARE(op.Prompts.last(), again);
            QCOMPARE(FDismisser.Texts,
                     QStringList{"Las dos contraseñas no coinciden: no se guardó."});
            QCOMPARE(PassMD5, QString());
            QVERIFY(!QFile::exists(Paths().LockPasswordFile()));
        }
        FDismisser.Texts.clear();
        TOperator op({QStringLiteral("Señal"), QStringLiteral("Señal")});
        w.mnuBloquearClick();
        QCOMPARE(FDismisser.Texts, QStringList{"La contraseña fue guardada."});
        const TIniFile ini(Paths().MainSettingsFile());
        QCOMPARE(ini.ReadString("CONFIG", "PASS", {}), QString());
        QCOMPARE(ini.ReadString("CONFIG", "RUTA", {}), QString("/srv/rec"));
        QCOMPARE(ini.ReadString("CONFIG", "MAIL", {}), QString("a@b.c"));
        QFile kept(Paths().LockPasswordFile());
        QCOMPARE(kept.permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        const QString stored = ReadLockPasswordFile(Paths().LockPasswordFile());
        QVERIFY(stored.startsWith("scrypt$"));
        QVERIFY(!stored.contains(MD5Hex(QStringLiteral("Señal"))));
        QCOMPARE(PassMD5, stored);
        QVERIFY(PasswordMatches(QStringLiteral("Señal"), stored));
        QVERIFY(!PasswordMatches(QStringLiteral("señal"), stored));
        // Salted: the same password set again is kept as another text.
        QVERIFY(HashPassword(QStringLiteral("Señal")) != stored);
        // A new start reads it back from its file.
        TfrmMain next(Paths());
        QCOMPARE(PassMD5, stored);
    }

    // A settings file of an older version keeps its digest working until the password is set
    // again, which replaces it; a hand-edited salted form asking for absurd work is refused.
    void olderDigestsStillUnlock() {
        QVERIFY(PasswordMatches("Clave", MD5Hex("Clave")));
        QVERIFY(!PasswordMatches("clave", MD5Hex("Clave")));
        QVERIFY(!PasswordMatches("Clave", "scrypt$40$8$1$AAAA$AAAA"));
        QVERIFY(!PasswordMatches("Clave", "scrypt$15$8"));
        PutMain("[CONFIG]\nPASS=" + MD5Hex("Clave").toLatin1() + "\n");
        TfrmMain w(Paths());
        QCOMPARE(PassMD5, MD5Hex("Clave"));
        w.GuardaINI();
        QCOMPARE(TIniFile(Paths().MainSettingsFile()).ReadString("CONFIG", "PASS", {}),
                 MD5Hex("Clave"));
    }

    // Wrong case, a cancelled prompt, Escape and a close request leave it locked; the right
    // password unlocks; timers keep running meanwhile.
    void theLockHolds() {
        PutMain("[CONFIG]\nPASS=" + MD5Hex("Clave").toLatin1() + "\n");
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        TfrmMain w(Paths());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        int ticks = 0;
        QTimer deckLike;
        connect(&deckLike, &QTimer::timeout, this, [&ticks] { ++ticks; });
        deckLike.start(50);
        bool escapeAndCloseTried = false;
        TOperator op({QString("clave"), std::nullopt});
        op.OnLockedAndDone = [&](TfrmBloqueo *lock) {
            if (escapeAndCloseTried)
                return;
            escapeAndCloseTried = true;
            QTest::keyClick(lock, Qt::Key_Escape);
            lock->close();
            lock->reject();
            QTimer::singleShot(300, [lock, &ticks, &op] {
                QVERIFY(lock->isVisible());
                QCOMPARE(QApplication::activeModalWidget(), lock);
                QVERIFY(ticks > 3);
                op.Add(QString("Clave")); // now the right one
            });
        };
        w.mnuBloquearClick(); // returns once unlocked
        QVERIFY(escapeAndCloseTried);
        QCOMPARE(op.Prompts.size(), 3); // wrong case, cancelled, right
        QVERIFY(ticks > 3);
        QVERIFY(!QApplication::activeModalWidget());
        // The log tells the lock, the failed attempt and the unlock; never a password.
        SetProgramLogFile({});
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.indexOf("Ventana bloqueada") <
                text.indexOf("Contraseña incorrecta al desbloquear"));
        QVERIFY(text.indexOf("Contraseña incorrecta") < text.indexOf("Ventana desbloqueada"));
        QVERIFY(!text.contains("clave", Qt::CaseInsensitive));
        QVERIFY(!text.contains(MD5Hex("Clave"), Qt::CaseInsensitive));
    }

    // While decks record (or want to), Salir and the close box ask before stopping them, and with
    // a lock password, ask for it too. A wrong password or a "No" leaves everything recording.
    void exitAsksWhileRecording() {
        PutMain("[CONFIG]\nCANALES=2\nPASS=" + MD5Hex("Clave").toLatin1() + "\n");
        {
            QFile deck(Paths().DeckSettingsFile(0));
            QVERIFY(deck.open(QIODevice::WriteOnly));
            deck.write("[CONFIG]\nSeparar=1\nEstaci\xf3n1=IZQ\nEstaci\xf3n2=DER\nRuta=" +
                       QFile::encodeName(FDir->path()) + "\nDispositivoNombre=gv_nada.monitor\n");
        }
        FDismisser.Leave = {"dlgSalir"};
        TfrmMain w(Paths());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.RecordingStations(), 2); // waiting for its device: it wants to record
        QStringList asked;
        QList<bool> answers{false, true, true};
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->objectName() != "dlgSalir" || answers.isEmpty())
                return;
            asked << box->text();
            const QString wanted = answers.takeFirst() ? "Sí, salir" : "No";
            for (QAbstractButton *button : box->buttons())
                if (button->text() == wanted)
                    QMetaObject::invokeMethod(button, &QAbstractButton::click,
                                              Qt::QueuedConnection);
        });
        answer.start(20);
        TOperator op({QString("clave"), QString("Clave")});
        w.mnuSalir->trigger(); // No
        QVERIFY(w.isVisible());
        QVERIFY(!w.close()); // yes, and a wrong password
        QVERIFY(w.isVisible());
        QCOMPARE(w.RecordingStations(), 2);
        QVERIFY(FDismisser.Texts.last().startsWith("Contraseña incorrecta"));
        w.mnuSalir->trigger(); // yes, and the password
        QVERIFY(!w.isVisible());
        QCOMPARE(asked, QStringList(3, "¿Detener la grabación de 2 estaciones y salir?"));
        QCOMPARE(op.Prompts.size(), 2);
        FDismisser.Leave.clear();
    }

    // Locked when it closed, it opens locked; unlocked, it says so in its settings.
    void startsLockedWhenItWasLocked() {
        PutMain("[CONFIG]\nCANALES=1\nBLOQUEADO=1\nPASS=" + MD5Hex("Clave").toLatin1() + "\n");
        TOperator op({QString("Clave")});
        bool sawLock = false;
        op.OnLockedAndDone = [&](TfrmBloqueo *) { sawLock = true; };
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (qobject_cast<TfrmBloqueo *>(QApplication::activeModalWidget()))
                sawLock = true;
        });
        watch.start(5);
        {
            TfrmMain w(Paths());
            w.show();
            QTRY_VERIFY(sawLock);
            QTRY_VERIFY(!QApplication::activeModalWidget()); // unlocked by the password
            QCOMPARE(op.Prompts.size(), 1);
        }
        QCOMPARE(TIniFile(Paths().MainSettingsFile()).ReadString("CONFIG", "BLOQUEADO", {}),
                 QString("0"));
        sawLock = false;
        TfrmMain again(Paths());
        again.show();
        QTest::qWait(300);
        QVERIFY(!sawLock);
    }

    void aLowerCaseStoredDigestNeverMatches() {
        TfrmBloqueo lock(MD5Hex("Clave").toLower(), nullptr);
        TOperator op({QString("Clave")});
        lock.show();
        QTimer::singleShot(0, &lock, [&lock] { lock.btnDesbloquear->click(); });
        QTRY_COMPARE(op.Prompts.size(), 1);
        QVERIFY(lock.isVisible());
        QCOMPARE(lock.result(), 0);
        lock.hide();
    }
};

QTEST_MAIN(TestLock)
#include "tst_lock.moc"
