/*
 * Runs the mail sender, the webhook poster, the alerts dialog, the main window and the program
 * itself against real servers started as child processes on 127.0.0.1. The certificates are made
 * once for the whole run, while each test gets a new folder for its settings, log, password file
 * and server output. A server prints its port when it is ready and then writes what it receives
 * into its folder, so the tests learn the outcome by reading files again until they show it. The
 * sending functions return an empty string for success and otherwise the Spanish text that the
 * tests compare.
 */
#include "AlertMail.h"
#include "ConfigAvisosFrm.h"
#include "IniFile.h"
#include "MailSender.h"
#include "MainFrm.h"
#include "MainSettings.h"
#include "ModalDismisser.h"
#include "ProgramLog.h"
#include "SmtpClient.h"
#include "SmtpSecret.h"
#include "Webhook.h"
#include "WebhookChannel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("alertas@radio.example");
// The Ú takes two bytes in UTF-8, so a comparison with bytes in a file has to go through toUtf8(),
// and an encoding slip on the way shows up as a mismatch.
const QString kPassword = QStringLiteral("Clave-Secreta-Única");

// A real SMTP server on 127.0.0.1 that takes TLS and a login, as a mail provider does.
class TSecureServer {
public:
    // Blocks until the script prints its port, so a test can connect as soon as the constructor
    // returns. If the script ends or stays silent for a minute, Port keeps its 0.
    TSecureServer(const QString &mode, const QString &folder, const QString &cert,
                  const QString &key)
        : FFolder(folder) {
        FProcess.setProgram("/usr/bin/python3");
        FProcess.setArguments(
            {QStringLiteral(SECURE_SMTP), mode, folder, cert, key, kUser, kPassword});
        // Standard output carries the port line. With standard error apart, a Python warning
        // cannot be taken for it, and the error text can still be printed when no port comes.
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start();
        // Its port, once it accepts connections: however long a loaded machine takes.
        while (FProcess.waitForReadyRead(60000) || FProcess.canReadLine())
            if (FProcess.canReadLine()) {
                // toInt() gives 0 for text that is not a number, so an unexpected first line
                // counts as a failed start.
                Port = FProcess.readLine().trimmed().toInt();
                break;
            }
        if (Port == 0)
            qWarning("%s", FProcess.readAllStandardError().constData());
    }
    // kill() returns at once; waiting afterwards lets the child be reaped before the QProcess
    // member is destroyed.
    ~TSecureServer() {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    // 0 means the server did not start; tests check for a positive port before they use it.
    int Port = 0;
    // What the server was told, command by command.
    QString Log() const {
        // Read again on each call, since another process is writing it. A file that cannot be
        // opened gives an empty string.
        QFile f(FFolder + "/log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // One entry for each file in the mailbox's new folder, in whatever order the directory gives
    // them. Callers therefore rely on the count, or take the first when there is a single mail.
    QStringList Mails() const {
        QStringList mails;
        QDirIterator it(FFolder + "/mbox/new", QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                mails << QString::fromUtf8(f.readAll());
        }
        return mails;
    }

private:
    QString FFolder;
    QProcess FProcess;
};

// A real HTTPS receiver of alerts on 127.0.0.1: it takes them (ok), answers 500 (fail), or
// never answers (hang).
class TReceiver {
public:
    // Waits for the port as TSecureServer does, with the same meaning for a Port of 0.
    TReceiver(const QString &mode, const QString &folder, const QString &cert, const QString &key)
        : FFolder(folder) {
        FProcess.setProgram("/usr/bin/python3");
        FProcess.setArguments({QStringLiteral(WEBHOOK_RECEIVER), mode, folder, cert, key});
        FProcess.start();
        while (FProcess.waitForReadyRead(60000) || FProcess.canReadLine())
            if (FProcess.canReadLine()) {
                Port = FProcess.readLine().trimmed().toInt();
                break;
            }
    }
    ~TReceiver() {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    // The address is the literal IP because that is what the ip certificate is made out to; a host
    // name would not match it.
    QString Url() const { return QStringLiteral("https://127.0.0.1:%1/avisos").arg(Port); }
    // The script numbers its files from 1, and reading stops at the first number that is absent:
    // with 1.json and 2.json there, opening 3.json fails and two objects are returned. Contents
    // that do not parse still count, as an empty object.
    QList<QJsonObject> Received() const {
        QList<QJsonObject> list;
        for (int n = 1;; ++n) {
            QFile f(QStringLiteral("%1/%2.json").arg(FFolder).arg(n));
            if (!f.open(QIODevice::ReadOnly))
                return list;
            list << QJsonDocument::fromJson(f.readAll()).object();
        }
    }
    int Port = 0;

private:
    QString FFolder;
    QProcess FProcess;
};

// True only if openssl started, ended by itself within a minute and returned 0. Its error output
// is forwarded to the test's own, so the reason for a failure can be read there.
bool Run(const QString &folder, const QStringList &arguments) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start("openssl", arguments);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Mail through a provider: STARTTLS or TLS from the first byte, a login, the certificate and
// its name verified, each failure told apart, and the password kept out of every text file.
class TestSecureMail : public QObject {
    Q_OBJECT

    QTemporaryDir FCerts;
    // Made anew by init(), so no settings, log or mail pass from one test to the next; FCerts
    // outlives them all.
    std::unique_ptr<QTemporaryDir> FDir;
    // Its Texts give theTestButtonTriesBoth the wording of the message that the dialog's test
    // button brings up.
    TModalDismisser FDismisser;

    QString Cert(const char *name) const { return FCerts.filePath(QString::fromLatin1(name)); }
    // Sends one message from the test's thread and returns the error, empty when it went. The user
    // is fixed, and the caller varies the port, security, password and authority file to provoke
    // each outcome. An empty ca names no authority of the test's own.
    QString Send(int port, TSmtpAccount::TSecurity security, const QString &password,
                 const QString &ca) {
        TSmtpAccount account;
        account.Security = security;
        account.User = kUser;
        account.Password = password.toUtf8();
        account.CaFile = ca;
        const QDateTime now = QDateTime::currentDateTime();
        QList<AlertMail::TAddress> to{{QString(), "ops@radio.example"}};
        TSmtpLimits limits;
        // Bounds the whole exchange, so a server that stalls ends as an error and not as a hung
        // test.
        limits.Total = std::chrono::seconds(30);
        return SendSmtp(
            "127.0.0.1", port, "grabador@radio.example", {"ops@radio.example"},
            AlertMail::BuildMessage("grabador@radio.example", to, "Prueba", {"Una línea."}, now),
            limits, nullptr, account);
    }

private slots:
    void initTestCase() {
        // An authority of the test's own, a certificate it signs for 127.0.0.1, one it signs for
        // another name, and one nobody signs.
        QFile ip(Cert("ip.ext")), other(Cert("otro.ext"));
        QVERIFY(ip.open(QIODevice::WriteOnly) && other.open(QIODevice::WriteOnly));
        ip.write("subjectAltName=IP:127.0.0.1\n");
        other.write("subjectAltName=DNS:otro.example\n");
        // Closing flushes the text to disk, where the openssl processes started below will read
        // it.
        ip.close();
        other.close();
        // Without -nodes openssl would ask for a passphrase to encrypt each key, and the servers
        // would need it to load them.
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // The authority comes first because ca.pem and ca.key sign the two certificates of the
        // loop below.
        QVERIFY(Run(FCerts.path(), QStringList{"req", "-x509"} + ec +
                                       QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days",
                                                   "3", "-subj", "/CN=Autoridad de prueba"}));
        // Each name takes two steps: a key with its signing request, then the authority's
        // signature. The address or host name that clients verify comes from the .ext file written
        // above, so "otro" is valid in all but its name.
        for (const char *name : {"ip", "otro"}) {
            const QString n = QString::fromLatin1(name);
            QVERIFY(Run(FCerts.path(), QStringList{"req"} + ec +
                                           QStringList{"-keyout", n + ".key", "-out", n + ".csr",
                                                       "-subj", "/CN=" + n}));
            QVERIFY(Run(FCerts.path(), {"x509", "-req", "-in", n + ".csr", "-CA", "ca.pem",
                                        "-CAkey", "ca.key", "-CAcreateserial", "-days", "3", "-out",
                                        n + ".pem", "-extfile", n + ".ext"}));
        }
        // This one carries the right address, so the only thing against it is that the test's
        // authority did not sign it.
        QVERIFY(Run(FCerts.path(), QStringList{"req", "-x509"} + ec +
                                       QStringList{"-keyout", "solo.key", "-out", "solo.pem",
                                                   "-days", "3", "-subj", "/CN=127.0.0.1",
                                                   "-addext", "subjectAltName=IP:127.0.0.1"}));
    }
    // Replacing the pointer destroys the previous test's folder and removes its files.
    void init() { FDir = std::make_unique<QTemporaryDir>(); }

    // An alert arrives over STARTTLS with a login, and over TLS from the first byte; what
    // reaches the server in the clear is the greeting alone.
    void arrivesOverTlsWithALogin_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("security");
        // The enum travels as an int, a type that test data columns already know, and is cast back
        // in the test.
        QTest::newRow("STARTTLS") << "starttls" << int(TSmtpAccount::TSecurity::StartTls);
        QTest::newRow("SSL") << "ssl" << int(TSmtpAccount::TSecurity::Ssl);
    }
    void arrivesOverTlsWithALogin() {
        QFETCH(QString, mode);
        QFETCH(int, security);
        TSecureServer server(mode, FDir->filePath("srv"), Cert("ip.pem"), Cert("ip.key"));
        QVERIFY(server.Port > 0);
        const QString error =
            Send(server.Port, TSmtpAccount::TSecurity(security), kPassword, Cert("ca.pem"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The server stores the mail in its own process, possibly after the client has its answer,
        // so the count is polled.
        QTRY_COMPARE(server.Mails().size(), 1);
        // The text stops just before the í of "línea", so the check does not depend on how the
        // message encodes the accent.
        QVERIFY(server.Mails().first().contains("Una l"));
        QVERIFY(server.Log().contains("C: AUTH"));
        QVERIFY2(server.Log().contains("tls=True"), qPrintable(server.Log()));
    }

    // Each failure has its own words, and none of them lets anything through in the clear.
    void failuresAreToldApart_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("withCa");
        QTest::addColumn<QString>("said");
        // The certificate and authority are good here, so the login is the only step left to fail.
        QTest::newRow("wrong password")
            << "starttls"
            << "ip"
            << "otra" << true << "El servidor de correo rechazó el usuario o la contraseña";
        QTest::newRow("another name")
            << "starttls"
            << "otro" << kPassword << true
            << "El certificado del servidor de correo no es válido: es para otro nombre";
        // The same certificate that passes elsewhere; withCa is false, so the account names no
        // authority and trust is what fails.
        QTest::newRow("untrusted, no SMTPCA")
            << "ssl"
            << "ip" << kPassword << false
            << "El certificado del servidor de correo no es válido: no lo firmó una autoridad de "
               "confianza";
        // Only the common beginning is expected, since the comparison is by prefix and the reason
        // that follows is left open.
        QTest::newRow("self-signed")
            << "starttls"
            << "solo" << kPassword << true << "El certificado del servidor de correo no es válido";
        QTest::newRow("no STARTTLS")
            << "plain"
            << "ip" << kPassword << true
            << "El servidor de correo no ofrece STARTTLS: no se le envió nada";
    }
    void failuresAreToldApart() {
        QFETCH(QString, mode);
        QFETCH(QString, cert);
        QFETCH(QString, password);
        QFETCH(bool, withCa);
        QFETCH(QString, said);
        // The row's cert picks both halves of the pair: "otro" gives otro.pem and otro.key.
        TSecureServer server(mode, FDir->filePath("srv"), Cert((cert + ".pem").toLatin1()),
                             Cert((cert + ".key").toLatin1()));
        QVERIFY(server.Port > 0);
        const auto security =
            mode == "ssl" ? TSmtpAccount::TSecurity::Ssl : TSmtpAccount::TSecurity::StartTls;
        const QString error =
            Send(server.Port, security, password, withCa ? Cert("ca.pem") : QString());
        QVERIFY2(error.startsWith(said), qPrintable(error + "\n" + server.Log()));
        QVERIFY(!error.contains(kPassword));
        QVERIFY(server.Mails().isEmpty());
        // MAIL opens the envelope in SMTP, so its absence shows that the exchange stopped before
        // any sender, recipient or text was given.
        QVERIFY2(!server.Log().contains("C: MAIL"), qPrintable(server.Log()));
        // Applies to the rows "another name", "self-signed" and "no STARTTLS", which must stop
        // before the login. A rejected password needs an AUTH to have been sent.
        if (mode == "plain" || cert != "ip")
            QVERIFY2(!server.Log().contains("C: AUTH"), qPrintable(server.Log()));
    }

    // A port nobody listens on, and a server that never answers, are told as such.
    void connectionAndTimeOut() {
        TSmtpAccount account;
        account.Security = TSmtpAccount::TSecurity::StartTls;
        const QString refused =
            SendSmtp("127.0.0.1", 1, "a@b.example", {"c@d.example"}, "x", {}, nullptr, account);
        QVERIFY2(refused.startsWith("No se pudo conectar con el servidor de correo"),
                 qPrintable(refused));
        // A listening socket that is never answered: the kernel takes the connection, nobody
        // greets.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so sin_port is 0 and bind() lets the kernel choose a free port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 4) == 0);
        // getsockname() reads this as the room available and writes back the size used. The call
        // is how the chosen port becomes known.
        socklen_t length = sizeof address;
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        TSmtpLimits limits;
        // Two seconds is all the test has to wait, since the silent socket uses up the whole
        // limit.
        limits.Total = std::chrono::seconds(2);
        // sin_port is in network byte order, and ntohs() turns it into the plain number that
        // SendSmtp takes.
        const QString late = SendSmtp("127.0.0.1", ntohs(address.sin_port), "a@b.example",
                                      {"c@d.example"}, "x", limits, nullptr, account);
        ::close(listener);
        QVERIFY2(late.startsWith("El servidor de correo no respondió a tiempo"), qPrintable(late));
    }

    // The dialog: STARTTLS offered for a new configuration with its port, the usual port
    // following the choice while the port is a usual one, the password typed as dots and kept
    // in a file of its own (mode 0600), never in the settings nor the log, never shown again;
    // the test mail goes over STARTTLS with it, and so does a real alert of the main window.
    void dialogAndAlertsKeepThePasswordApart() {
        TSecureServer server("starttls", FDir->filePath("srv"), Cert("ip.pem"), Cert("ip.key"));
        QVERIFY(server.Port > 0);
        const TAppPaths paths = TAppPaths::InFolder(FDir->path());
        // The log has to point into the test's folder before anything is sent, because the search
        // at the end looks for the password there too.
        SetProgramLogFile(paths.LogFile());
        {
            TfrmConfigAvisos dialog(paths.MainSettingsFile(), "grabador@radio.example");
            // An empty security and user stand for a configuration not made yet, which is what
            // brings up STARTTLS and 587.
            dialog.SetAccount({}, {}, paths.SmtpPasswordFile(), Cert("ca.pem"));
            QCOMPARE(dialog.cmbSeguridad->currentData().toString(), QString("STARTTLS"));
            QCOMPARE(dialog.edPuerto->value(), 587);
            // 465 is the usual port for TLS from the first byte and 587 for STARTTLS, so going
            // from one usual port to the other shows the field following the choice.
            dialog.cmbSeguridad->setCurrentIndex(dialog.cmbSeguridad->findData("SSL"));
            QCOMPARE(dialog.edPuerto->value(), 465);
            dialog.edPuerto->setValue(server.Port);
            dialog.cmbSeguridad->setCurrentIndex(dialog.cmbSeguridad->findData("STARTTLS"));
            QCOMPARE(dialog.edPuerto->value(), server.Port); // the operator's own port stays
            QCOMPARE(dialog.edClave->echoMode(), QLineEdit::Password);
            dialog.edServer->setText("127.0.0.1");
            dialog.edMail->setText("ops@radio.example");
            dialog.edUsuario->setText(kUser);
            dialog.edClave->setText(kPassword);
            // The spy must exist before the click, or a signal sent early would go unrecorded.
            QSignalSpy finished(dialog.Sender(), &TMailSender::Finished);
            dialog.btnMensajePrueba->click();
            QVERIFY(finished.wait(30000));
            // The signal's first argument is the error text; empty means that the mail went.
            QCOMPARE(finished.first().first().toString(), QString());
            QTRY_COMPARE(server.Mails().size(), 1);
            dialog.chkActivar->setChecked(true);
            dialog.btnAceptar->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        const TIniFile ini(paths.MainSettingsFile());
        QCOMPARE(ini.ReadString("CONFIG", "SMTPSeguridad", {}), QString("STARTTLS"));
        QCOMPARE(ini.ReadString("CONFIG", "SMTPUsuario", {}), kUser);
        QFile kept(paths.SmtpPasswordFile());
        // Qt reports the owner's rights twice on Unix, as Owner and as User, so both are masked
        // out. Mode 0600 leaves nothing; 0640 would leave ReadGroup and fail.
        QCOMPARE(kept.permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        QCOMPARE(SmtpSecret::Read(paths.SmtpPasswordFile()), kPassword.toUtf8());
        {
            // Opened again: the password is kept, not shown.
            TfrmConfigAvisos again(paths.MainSettingsFile(), "grabador@radio.example");
            again.SetAccount("STARTTLS", kUser, paths.SmtpPasswordFile(), {});
            QVERIFY(again.edClave->text().isEmpty());
            // The placeholder is how the operator sees that a password is already stored.
            QVERIFY(!again.edClave->placeholderText().isEmpty());
            // Cancelled, nothing changes.
            again.edClave->setText("otra");
            again.btnCancelar->click();
            QCOMPARE(SmtpSecret::Read(paths.SmtpPasswordFile()), kPassword.toUtf8());
        }
        // A real alert of the main window, through the same account.
        {
            TIniFile main(paths.MainSettingsFile());
            // Written before TfrmMain is built on the same paths: the window needs the test's
            // authority to accept the server's certificate.
            main.WriteString("CONFIG", "SMTPCA", Cert("ca.pem"));
            main.WriteString("CONFIG", "REMITENTE", "grabador@radio.example");
            main.WriteString("CONFIG", "CANALES", "1");
            TfrmMain window(paths);
            window.MandaAviso(); // the disk-low alert
            // Two mails: the dialog's test mail from before and this alert.
            QTRY_VERIFY_WITH_TIMEOUT(server.Mails().size() == 2, 30000);
            window.CloseWithoutAsking();
        }
        SetProgramLogFile({});
        // In no text file of the settings folder: not the settings, the log or a report.
        QDirIterator it(FDir->path(), QDir::Files);
        // Without the Subdirectories flag only the top level is visited, so the server's own
        // folder, srv, is not part of the search.
        while (it.hasNext()) {
            const QString file = it.next();
            // The one file that must hold the password.
            if (file == paths.SmtpPasswordFile())
                continue;
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(kPassword.toUtf8()), qPrintable(file));
        }
    }

    // The settings of a station whose alerts go through a provider's mail and a webhook.
    TAppPaths Station(int smtpPort, const QString &url) {
        // Writes the settings file directly, without the dialog, and puts the password in its
        // separate file. The paths come back even if the settings could not be opened.
        const TAppPaths paths = TAppPaths::InFolder(FDir->path());
        QFile main(paths.MainSettingsFile());
        if (!main.open(QIODevice::WriteOnly))
            return paths;
        // The first arg() fills %1 with the port. The next one fills %2, %3 and %4 in a single
        // pass, so a percent sign in the address is not taken for a marker. %3 appears twice: mail
        // and webhook trust the same authority file.
        main.write(QStringLiteral("[CONFIG]\nCANALES=1\nACTIVO=1\nLIMITEMB=100\n"
                                  "SMTPServer=127.0.0.1\nSMTPPuerto=%1\nSMTPSeguridad=STARTTLS\n"
                                  "SMTPUsuario=%2\nSMTPCA=%3\nMAIL=ops@radio.example\n"
                                  "REMITENTE=grabador@radio.example\nAVISOURL=%4\nAVISOCA=%3\n")
                       .arg(smtpPort)
                       .arg(kUser, Cert("ca.pem"), url)
                       .toUtf8());
        main.close();
        SmtpSecret::Write(paths.SmtpPasswordFile(), kPassword.toUtf8());
        return paths;
    }
    // An absent log reads as empty, so it can be polled before the first line is written.
    QString LogText(const TAppPaths &paths) const {
        QFile f(paths.LogFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Every alert also goes to the webhook as JSON of the agreed shape; the log says which
    // channels each event went to, and how each went.
    void aWebhookGetsTheAlert() {
        TSecureServer mail("starttls", FDir->filePath("srv"), Cert("ip.pem"), Cert("ip.key"));
        TReceiver receiver("ok", FDir->filePath("hook"), Cert("ip.pem"), Cert("ip.key"));
        QVERIFY(mail.Port > 0 && receiver.Port > 0);
        const TAppPaths paths = Station(mail.Port, receiver.Url());
        SetProgramLogFile(paths.LogFile());
        {
            TfrmMain window(paths);
            window.MandaAviso();
            QTRY_VERIFY_WITH_TIMEOUT(receiver.Received().size() == 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(mail.Mails().size() == 1, 30000);
            // The receiver has its copy before the window has handled the answer, so this line is
            // awaited separately before the window closes.
            QTRY_VERIFY(LogText(paths).contains("Aviso por webhook enviado"));
            window.CloseWithoutAsking();
        }
        SetProgramLogFile({});
        const QJsonObject alert = receiver.Received().first();
        QCOMPARE(alert.value("equipo").toString(), QSysInfo::machineHostName());
        QCOMPARE(alert.value("evento").toString(), QString("disco"));
        // Empty because the disk alert concerns the whole machine and not one station.
        QCOMPARE(alert.value("estacion").toString(), QString());
        const QString text = alert.value("texto").toString();
        QVERIFY(!text.isEmpty());
        // ISO date and time with its offset, as in 2026-05-17T10:00:00+02:00, or ending in Z. A
        // local time without an offset fails.
        QVERIFY2(
            QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d([+-]\\d\\d:\\d\\d|Z)$")
                .match(alert.value("hora").toString())
                .hasMatch(),
            qPrintable(alert.value("hora").toString()));
        const QString subject = AlertMail::HostSubject();
        // The "text" field is the subject and then the first line of "texto": for "a\nb",
        // section() keeps "a".
        QCOMPARE(alert.value("text").toString(), subject + "\n" + text.section('\n', 0, 0));
        const QString log = LogText(paths);
        QVERIFY2(log.contains("Aviso \"" + subject + "\" para: correo, webhook"), qPrintable(log));
        QVERIFY(log.contains("Aviso por correo enviado: " + subject));
        QVERIFY(log.contains("Aviso por webhook enviado: " + subject));
    }

    // A receiver that never answers does not hold the mail up; one that answers 500 is told
    // once and tried again, as a failed mail is, and the mail goes once.
    void aFailingWebhookNeverDelaysTheMail_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("hangs") << "hang";
        QTest::newRow("answers 500") << "fail";
    }
    void aFailingWebhookNeverDelaysTheMail() {
        QFETCH(QString, mode);
        TSecureServer mail("starttls", FDir->filePath("srv"), Cert("ip.pem"), Cert("ip.key"));
        TReceiver receiver(mode, FDir->filePath("hook"), Cert("ip.pem"), Cert("ip.key"));
        QVERIFY(mail.Port > 0 && receiver.Port > 0);
        const TAppPaths paths = Station(mail.Port, receiver.Url());
        SetProgramLogFile(paths.LogFile());
        TfrmMain window(paths);
        // Set before the alert goes out, so that the retries come 300 ms apart and three
        // deliveries fit in the wait below.
        window.Webhooks()->RetryMs = 300;
        window.MandaAviso();
        QTRY_VERIFY_WITH_TIMEOUT(receiver.Received().size() >= 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(mail.Mails().size() == 1, 30000);
        if (mode == "fail") {
            // Three deliveries are the first attempt and two retries, yet the log may hold the
            // failure a single time.
            QTRY_VERIFY_WITH_TIMEOUT(receiver.Received().size() >= 3, 30000);
            QCOMPARE(LogText(paths).count("El receptor de avisos respondió 500."), 1);
        }
        // Longer than RetryMs, so a mail sent again along with a webhook retry would have time to
        // show up in the count.
        QTest::qWait(500);
        QCOMPARE(mail.Mails().size(), 1);
        window.CloseWithoutAsking();
        SetProgramLogFile({});
    }

    void webhookAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("usable");
        QTest::newRow("https") << "https://hooks.example/servicios/T0/B0/x" << true;
        QTest::newRow("http here") << "http://127.0.0.1:8080/avisos" << true;
        QTest::newRow("http elsewhere") << "http://hooks.example/x" << false;
        QTest::newRow("http by name") << "http://localhost/x" << false;
        QTest::newRow("other scheme") << "ftp://hooks.example/x" << false;
        QTest::newRow("a login in it") << "https://u:p@hooks.example/x" << false;
        QTest::newRow("not an address") << "avisos" << false;
    }
    void webhookAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, usable);
        QCOMPARE(Webhook::UrlError(url).isEmpty(), usable);
    }

    // A receiver whose certificate no known authority signed is told with the setting that
    // names the webhook's own authorities.
    void anUntrustedReceiverNamesItsSetting() {
        TReceiver receiver("ok", FDir->filePath("hook"), Cert("ip.pem"), Cert("ip.key"));
        QVERIFY(receiver.Port > 0);
        // The empty last argument names no authority, though the certificate matches the address,
        // so trust is the only thing that can fail.
        const QString why = Webhook::Post(receiver.Url(), "{}", QString());
        QVERIFY2(why.contains("no lo firmó una autoridad de confianza (AVISOCA puede nombrar la "
                              "del servidor)"),
                 qPrintable(why));
        // The certificate is refused during the TLS handshake, before the request's body is sent.
        QVERIFY(receiver.Received().isEmpty());
    }

    // The dialog's test tries both channels and says how each went.
    void theTestButtonTriesBoth() {
        TSecureServer mail("starttls", FDir->filePath("srv"), Cert("ip.pem"), Cert("ip.key"));
        TReceiver receiver("fail", FDir->filePath("hook"), Cert("ip.pem"), Cert("ip.key"));
        QVERIFY(mail.Port > 0 && receiver.Port > 0);
        const TAppPaths paths = Station(mail.Port, receiver.Url());
        TfrmConfigAvisos dialog(paths.MainSettingsFile(), "grabador@radio.example");
        dialog.edServer->setText("127.0.0.1");
        dialog.edPuerto->setValue(mail.Port);
        dialog.edMail->setText("ops@radio.example");
        dialog.SetAccount("STARTTLS", kUser, paths.SmtpPasswordFile(), Cert("ca.pem"));
        dialog.SetWebhook(receiver.Url(), Cert("ca.pem"));
        // Drops texts left by earlier dialogs, so the first one found below belongs to this click.
        FDismisser.Texts.clear();
        dialog.btnMensajePrueba->click();
        QTRY_VERIFY_WITH_TIMEOUT(!FDismisser.Texts.isEmpty(), 30000);
        // One message reports both channels: the webhook's 500 neither hides nor undoes the mail's
        // success.
        QCOMPARE(FDismisser.Texts.first(),
                 QString("Correo: enviado.\nWebhook: El receptor de avisos respondió 500."));
        QTRY_VERIFY(dialog.btnMensajePrueba->isEnabled());
        QCOMPARE(receiver.Received().first().value("evento").toString(), QString("prueba"));
    }

    // Headless: the password from standard input, kept as the dialog keeps it; a service's
    // credential stands over the file.
    void headlessPassword() {
        // Where the program is expected to keep its settings, given the XDG_CONFIG_HOME set below
        // for the child process.
        const QString config = FDir->filePath("config/guardavoz");
        QDir().mkpath(FDir->filePath("usr/bin"));
        const QString program = FDir->filePath("usr/bin/guardavoz");
        QVERIFY(QFile::copy(GUARDAVOZ_PROGRAM, program));
        QFile::setPermissions(program, QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", FDir->filePath("config"));
        p.setProcessEnvironment(env);
        p.start(program, {"--clave-smtp"});
        QVERIFY(p.waitForStarted());
        // The password goes through standard input, since arguments can be seen in the process
        // list. The newline ends the line and must not become part of what is stored, as the
        // comparison below shows.
        p.write((kPassword + "\n").toUtf8());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY(!out.contains(kPassword));
        const QString file = config + "/smtp.clave";
        QCOMPARE(SmtpSecret::Read(file), kPassword.toUtf8());
        QCOMPARE(QFile(file).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        const QString credentials = FDir->filePath("credenciales");
        QDir().mkpath(credentials);
        QFile credential(credentials + "/smtp-clave");
        QVERIFY(credential.open(QIODevice::WriteOnly));
        credential.write("de-la-credencial\n");
        credential.close();
        // Set in the test's own process because SmtpSecret::Read is called here, not in the child.
        // systemd uses this variable to tell a service where its credentials are.
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials));
        // The credential wins although the file still holds a password, and its final newline is
        // dropped.
        QCOMPARE(SmtpSecret::Read(file), QByteArray("de-la-credencial"));
        QVERIFY(SmtpSecret::FromCredential());
        qunsetenv("CREDENTIALS_DIRECTORY");
        // With the variable gone the stored password is back, so reading the credential did not
        // overwrite the file.
        QCOMPARE(SmtpSecret::Read(file), kPassword.toUtf8());
    }
};

QTEST_MAIN(TestSecureMail)
#include "tst_securemail.moc"
