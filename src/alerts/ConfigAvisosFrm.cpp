/*
 * Builds the alert settings dialog, checks what is typed, stores it and sends tests with the
 * values on screen. The caller fills the public fields and hands over the rest through SetAccount
 * and SetWebhook. Storing and testing share CheckFields, which is stricter for a test. A test may
 * use mail, the webhook or both at once; each reports to TestEnded, which waits for the last one
 * before it tells the operator.
 */
#include "ConfigAvisosFrm.h"

#include "AlertMail.h"
#include "CoolPanel.h"
#include "IniFile.h"
#include "MailSender.h"
#include "MainSettings.h"
#include "MessageBoxes.h"
#include "SmtpSecret.h"
#include "Webhook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QSysInfo>

#include <limits>

namespace {

const QColor kBackground(210, 210, 210);

// The label is sized after the bold font is set, because bold text needs more width than the
// default font.
QLabel *Caption(QWidget *parent, const QString &text, int x, int y) {
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->move(x, y);
    label->adjustSize();
    return label;
}

TCoolPanel *Panel(QWidget *parent, const QString &name) {
    auto *panel = new TCoolPanel(parent);
    panel->setObjectName(name);
    return panel;
}

} // namespace

QValidator::State TLenientSpinBox::validate(QString &text, int &) const {
    // Whatever is typed stays while typing; what it reads as is decided on leaving.
    Q_UNUSED(text);
    return QValidator::Acceptable;
}

// Group separators are dropped first, so "1.000" in the limit field reads as 1000. The number is
// read in 64 bits and then clamped, so one too big for an int is still cut to the field's maximum
// instead of wrapping. Letters, an empty text or a decimal such as "1,5" give 0.
int TLenientSpinBox::valueFromText(const QString &text) const {
    QString digits = text;
    digits.remove(locale().groupSeparator());
    bool ok = false;
    const qlonglong value = digits.trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    return int(std::clamp<qlonglong>(value, minimum(), maximum()));
}

// Passes the text through its value and back, so the field shows what will be used: in the limit
// field "2000000" turns into "1.000.000".
void TLenientSpinBox::fixup(QString &text) const {
    text = textFromValue(valueFromText(text));
}

// Only builds the widgets and their connections. The settings file is not read here, just its name
// kept, so the fields hold defaults until the caller fills them.
TfrmConfigAvisos::TfrmConfigAvisos(QString settingsFile, QString sender, QWidget *parent)
    : QDialog(parent), FSettingsFile(std::move(settingsFile)), FRemitente(std::move(sender)) {
    setObjectName(QStringLiteral("frmConfigAvisos"));
    setWindowTitle(QStringLiteral("Configuración de avisos"));
    // The window as it always was, with the rows of the server's security and login added.
    constexpr int kSecure = 144;
    // 264 + 144 = 408 pixels. The controls below the login rows add kSecure to their own y, so
    // they move together when it changes.
    constexpr int kHeight = 264 + kSecure;
    setFixedSize(324, kHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    setAutoFillBackground(true);

    TCoolPanel *top = Panel(this, QStringLiteral("CoolPanel1"));
    top->setGeometry(0, 0, 324, kHeight - 55);
    TCoolPanel *bottom = Panel(this, QStringLiteral("CoolPanel2"));
    bottom->setGeometry(0, kHeight - 55, 324, 55);

    Caption(top, QStringLiteral("Servidor de correo (SMTP):"), 16, 16);
    edServer = new QLineEdit(top);
    edServer->setObjectName(QStringLiteral("edServer"));
    edServer->setGeometry(16, 32, 233, 22);
    Caption(top, QStringLiteral("Puerto:"), 256, 16);
    edPuerto = new TLenientSpinBox(top);
    edPuerto->setObjectName(QStringLiteral("edPuerto"));
    // A spin box starts with a range of 0 to 99, which would cut ports such as 465 and 587 to 99.
    // It must be set before the value.
    edPuerto->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    edPuerto->setValue(25);
    edPuerto->setGeometry(256, 32, 49, 22);
    edPuerto->setButtonSymbols(QAbstractSpinBox::NoButtons);
    Caption(top, QStringLiteral("Seguridad:"), 16, 64);
    cmbSeguridad = new QComboBox(top);
    cmbSeguridad->setObjectName(QStringLiteral("cmbSeguridad"));
    // The second text is the item's data. Security() and findData work with that and not with the
    // caption, so it has to match what SecurityText gives, while the caption may change freely.
    cmbSeguridad->addItem(QStringLiteral("STARTTLS"), QStringLiteral("STARTTLS"));
    cmbSeguridad->addItem(QStringLiteral("SSL"), QStringLiteral("SSL"));
    cmbSeguridad->addItem(QStringLiteral("Ninguna"), QStringLiteral("NINGUNA"));
    cmbSeguridad->setGeometry(16, 80, 100, 22);
    // As the settings have always been until SetAccount says otherwise.
    cmbSeguridad->setCurrentIndex(cmbSeguridad->findData(QStringLiteral("NINGUNA")));
    Caption(top, QStringLiteral("Usuario:"), 124, 64);
    edUsuario = new QLineEdit(top);
    edUsuario->setObjectName(QStringLiteral("edUsuario"));
    edUsuario->setGeometry(124, 80, 181, 22);
    Caption(top, QStringLiteral("Contraseña:"), 16, 112);
    // What is typed is kept; what is kept is never read back into the field.
    edClave = new QLineEdit(top);
    edClave->setObjectName(QStringLiteral("edClave"));
    edClave->setEchoMode(QLineEdit::Password);
    edClave->setGeometry(16, 128, 289, 22);
    Caption(top, QStringLiteral("Webhook (https://…), además del correo:"), 16, 160);
    edAvisoUrl = new QLineEdit(top);
    edAvisoUrl->setObjectName(QStringLiteral("edAvisoUrl"));
    edAvisoUrl->setGeometry(16, 176, 289, 22);
    connect(cmbSeguridad, &QComboBox::currentIndexChanged, this, [this] {
        // The usual port of the choice, unless the operator set another one.
        const int port = edPuerto->value();
        // A port such as 2525 survives a change of security, since it is none of these three. The
        // connection is made after the default choice above, which therefore leaves the port at
        // 25.
        if (port == 25 || port == 465 || port == 587)
            edPuerto->setValue(TSmtpAccount::UsualPort(Security()));
    });

    Caption(top, QStringLiteral("Dirección de correo destino:"), 16, 64 + kSecure);
    edMail = new QLineEdit(top);
    edMail->setObjectName(QStringLiteral("edMail"));
    edMail->setGeometry(16, 80 + kSecure, 289, 22);
    Caption(top, QStringLiteral("Avisar cuando el disco tenga menos de:"), 16, 112 + kSecure);
    edLimiteMB = new TLenientSpinBox(top);
    edLimiteMB->setObjectName(QStringLiteral("edLimiteMB"));
    // Thousands grouped with a point, as the program writes decimals with a comma ("60,000 s"):
    // "1,000" would read as one megabyte. German groups every thousand with a point (Qt's
    // Spanish leaves "1000.000").
    edLimiteMB->setLocale(QLocale(QLocale::German, QLocale::Germany));
    edLimiteMB->setGroupSeparatorShown(true);
    // valueFromText clamps to these bounds: a typed "5.000.000" becomes 1000000 and a negative
    // number becomes 0.
    edLimiteMB->setRange(0, 1000000);
    QFont bold = edLimiteMB->font();
    bold.setBold(true);
    edLimiteMB->setFont(bold);
    edLimiteMB->setGeometry(16, 132 + kSecure, 122, 22);
    Caption(top, QStringLiteral("Megabytes libres."), 148, 136 + kSecure);
    btnMensajePrueba = new QPushButton(QStringLiteral("Mandar mensaje de prueba"), top);
    btnMensajePrueba->setObjectName(QStringLiteral("btnMensajePrueba"));
    btnMensajePrueba->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    btnMensajePrueba->setGeometry(16, 166 + kSecure, 289, 25);

    // A sender without a domain is refused by most servers: said here, where the alerts are set.
    if (!SenderHasDomain(FRemitente)) {
        // The top panel grows from 353 to 417 pixels and the bottom one moves down by the same
        // amount. The label, from 340 to 406, then fits under the test button.
        const int more = 64;
        setFixedSize(324, kHeight + more);
        top->setGeometry(0, 0, 324, kHeight - 55 + more);
        bottom->setGeometry(0, kHeight - 55 + more, 324, 55);
        lblRemitente = new QLabel(
            QStringLiteral("El remitente \"%1\" no tiene dominio y casi todos los servidores lo "
                           "rechazan: ponga REMITENTE=usuario@dominio en %2.")
                .arg(FRemitente.left(60), QFileInfo(FSettingsFile).fileName()),
            top);
        lblRemitente->setObjectName(QStringLiteral("lblRemitente"));
        lblRemitente->setWordWrap(true);
        QPalette red = lblRemitente->palette();
        red.setColor(QPalette::WindowText, QColor(0x80, 0, 0));
        lblRemitente->setPalette(red);
        lblRemitente->setGeometry(16, 196 + kSecure, 289, 66);
    }

    chkActivar = new QCheckBox(QStringLiteral("Activar avisos"), bottom);
    chkActivar->setObjectName(QStringLiteral("chkActivar"));
    chkActivar->move(16, 20);
    btnAceptar = new QPushButton(QStringLiteral("Aceptar"), bottom);
    btnAceptar->setObjectName(QStringLiteral("btnAceptar"));
    btnAceptar->setFlat(true);
    btnAceptar->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    btnAceptar->setGeometry(136, 16, 81, 24);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), bottom);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    btnCancelar->setFlat(true);
    btnCancelar->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    btnCancelar->setGeometry(224, 16, 81, 24);

    // One sender per channel, because a test can have a mail and a webhook post under way
    // together. The dialog is their parent and deletes them. The names passed on matter: TestEnded
    // compares with "Correo" to order and word the results.
    FSender = new TMailSender(this);
    FHookSender = new TMailSender(this);
    connect(FSender, &TMailSender::Finished, this,
            [this](const QString &error) { TestEnded(QStringLiteral("Correo"), error); });
    connect(FHookSender, &TMailSender::Finished, this,
            [this](const QString &error) { TestEnded(QStringLiteral("Webhook"), error); });
    connect(btnAceptar, &QPushButton::clicked, this, &TfrmConfigAvisos::btnAceptarClick);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnMensajePrueba, &QPushButton::clicked, this,
            &TfrmConfigAvisos::btnMensajePruebaClick);
}

TfrmConfigAvisos::~TfrmConfigAvisos() = default;

// Returns the first problem found, or an empty text when there is none. For storing, an empty
// server or destination is accepted, so a station that uses only the webhook can leave them blank.
// For sending, both must hold something valid and the sender is checked as well.
QString TfrmConfigAvisos::CheckFields(bool forSending) const {
    const QString server = edServer->text().trimmed();
    if ((forSending || !server.isEmpty()) && !AlertMail::IsServerName(server))
        return QStringLiteral("Servidor de correo (SMTP): \"%1\" no es un nombre de servidor "
                              "válido.")
            .arg(server.left(80));
    QList<AlertMail::TAddress> addresses;
    QString error;
    if ((forSending || !edMail->text().trimmed().isEmpty()) &&
        !AlertMail::ParseAddressList(edMail->text(), addresses, error))
        return QStringLiteral("Dirección de correo destino: ") + error;
    // Checked for storing and testing alike. The user name must fit in the settings file; the
    // password goes to its own file and may not hold a line feed.
    if (!TIniFile::CanStore(edUsuario->text()) || edClave->text().contains(u'\n'))
        return QStringLiteral("Usuario o contraseña: llevan caracteres que no se pueden guardar.");
    if (forSending && !AlertMail::IsAddress(FRemitente))
        return QStringLiteral("El remitente (REMITENTE en el archivo de configuración) no es una "
                              "dirección válida: \"%1\".")
            .arg(FRemitente.left(80));
    return {};
}

// Call this after edServer and edPuerto are filled: both are read here to tell a new account from
// a configured one.
void TfrmConfigAvisos::SetAccount(const QString &security, const QString &user,
                                  const QString &passwordFile, const QString &caFile) {
    FPasswordFile = passwordFile;
    FCaFile = caFile;
    // A missing security setting is not enough to count as new. With a server already configured,
    // the empty text goes through SecurityFromText; with no server either, STARTTLS is chosen.
    const bool fresh = security.isEmpty() && edServer->text().trimmed().isEmpty();
    const TSmtpAccount::TSecurity chosen =
        fresh ? TSmtpAccount::TSecurity::StartTls : TSmtpAccount::SecurityFromText(security);
    {
        // Without the blocker, the change of index would run the port rule of the constructor and
        // could replace a stored 25, 465 or 587.
        const QSignalBlocker quiet(cmbSeguridad);
        cmbSeguridad->setCurrentIndex(cmbSeguridad->findData(TSmtpAccount::SecurityText(chosen)));
    }
    // A new account still on port 25 gets the port that goes with STARTTLS. One that was given
    // another port keeps it.
    if (fresh && edPuerto->value() == 25)
        edPuerto->setValue(TSmtpAccount::UsualPort(chosen));
    edUsuario->setText(user);
    edClave->clear();
    // The service's credential is looked at before the password file. The field is then empty and
    // disabled, so btnAceptarClick finds nothing typed and writes no password.
    if (SmtpSecret::FromCredential()) {
        edClave->setPlaceholderText(QStringLiteral("(credencial del servicio)"));
        edClave->setEnabled(false);
    } else if (!SmtpSecret::Read(passwordFile).isEmpty()) {
        edClave->setPlaceholderText(QStringLiteral("(guardada; escriba otra para cambiarla)"));
    }
}

TSmtpAccount::TSecurity TfrmConfigAvisos::Security() const {
    return TSmtpAccount::SecurityFromText(cmbSeguridad->currentData().toString());
}

TSmtpAccount TfrmConfigAvisos::Account() const {
    TSmtpAccount account;
    account.Security = Security();
    account.User = edUsuario->text().trimmed();
    // An empty field means the kept password, read again from its file each time. A typed one is
    // used exactly as it stands, without the trimming the user name gets, since spaces may belong
    // to it.
    account.Password =
        edClave->text().isEmpty() ? SmtpSecret::Read(FPasswordFile) : edClave->text().toUtf8();
    account.CaFile = FCaFile;
    return account;
}

// All the checks come before the first write, so a refused value leaves the settings file as it
// was and the dialog open for correction. The dialog is accepted only after the last write.
void TfrmConfigAvisos::btnAceptarClick() {
    // Values that could never work (or could add to the mail's headers) are not stored.
    if (const QString problem = CheckFields(false); !problem.isEmpty()) {
        ShowMessage(this, problem);
        return;
    }
    // The webhook is optional, and an empty field clears it. Otherwise the address must pass two
    // checks, its form and whether the settings file can hold it; the general message serves for
    // the second, which brings no text of its own.
    if (const QString url = edAvisoUrl->text().trimmed(); !url.isEmpty()) {
        if (const QString problem = Webhook::UrlError(url);
            !problem.isEmpty() || !TIniFile::CanStore(url)) {
            ShowMessage(this, problem.isEmpty() ? QStringLiteral("La dirección del webhook no "
                                                                 "se puede guardar.")
                                                : problem);
            return;
        }
    }
    // Turns the text on screen into the value that value() returns below, so a number typed just
    // before the click counts.
    edPuerto->interpretText();
    edLimiteMB->interpretText();
    TIniFile ini(FSettingsFile);
    ini.WriteString(MainKeys::Section, MainKeys::Mail, edMail->text());
    ini.WriteString(MainKeys::Section, MainKeys::SmtpServer, edServer->text());
    ini.WriteInteger(MainKeys::Section, MainKeys::SmtpPuerto, edPuerto->value());
    ini.WriteInteger(MainKeys::Section, MainKeys::LimiteMB, edLimiteMB->value());
    ini.WriteBool(MainKeys::Section, MainKeys::Activo, chkActivar->isChecked());
    // Written in SecurityText's spelling, which SecurityFromText reads back when the value returns
    // through SetAccount.
    ini.WriteString(MainKeys::Section, MainKeys::SmtpSeguridad,
                    TSmtpAccount::SecurityText(Security()));
    ini.WriteString(MainKeys::Section, MainKeys::SmtpUsuario, edUsuario->text().trimmed());
    ini.WriteString(MainKeys::Section, MainKeys::AvisoUrl, edAvisoUrl->text().trimmed());
    // The password goes to its own file, never to the settings; a new one only when typed.
    if (!edClave->text().isEmpty() && !FPasswordFile.isEmpty()) {
        // When the write fails, the reason is shown and accept is skipped; the typed password
        // stays in its field for another try.
        try {
            SmtpSecret::Write(FPasswordFile, edClave->text().toUtf8());
        } catch (const std::exception &error) {
            ShowMessage(this, QString::fromUtf8(error.what()));
            return;
        }
    }
    accept();
}

// Only the address can be edited here. The CA file has no field: it is kept for the test post, and
// btnAceptarClick does not write it.
void TfrmConfigAvisos::SetWebhook(const QString &url, const QString &caFile) {
    edAvisoUrl->setText(url);
    FAvisoCA = caFile;
}

// Runs once for each channel started. If the webhook ends first, the count goes from 2 to 1 and
// its line waits; when the mail ends, its line is put in front, the count reaches 0 and both are
// shown.
void TfrmConfigAvisos::TestEnded(const QString &channel, const QString &error) {
    // The mail's line first, whichever ends first.
    const QString line =
        channel + QStringLiteral(": ") + (error.isEmpty() ? QStringLiteral("enviado.") : error);
    if (channel == QLatin1String("Correo"))
        FTestResults.prepend(line);
    else
        FTestResults.append(line);
    if (--FTestsPending > 0)
        return;
    btnMensajePrueba->setEnabled(true);
    // Mail alone says only what went wrong, as it always did; with a webhook, how each went.
    if (FTestResults.size() == 1 && channel == QLatin1String("Correo")) {
        if (!error.isEmpty())
            ShowMessage(this, error);
    } else {
        ShowMessage(this, FTestResults.join(u'\n'));
    }
}

// Tests what is on screen without storing it. Every channel that will be used is checked before
// anything is sent, so a bad mail address also stops the webhook post.
void TfrmConfigAvisos::btnMensajePruebaClick() {
    const QString url = edAvisoUrl->text().trimmed();
    const bool hook = !url.isEmpty();
    // Mail is left out only when there is a webhook and both server and destination are empty.
    // With all three empty, mail is still chosen, so CheckFields has the say and the click does
    // not pass in silence.
    const bool mail =
        !hook || !edServer->text().trimmed().isEmpty() || !edMail->text().trimmed().isEmpty();
    if (hook) {
        if (const QString problem = Webhook::UrlError(url); !problem.isEmpty()) {
            ShowMessage(this, problem);
            return;
        }
    }
    if (const QString problem = mail ? CheckFields(true) : QString(); !problem.isEmpty()) {
        ShowMessage(this, problem);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    FTestResults.clear();
    // Both channels are counted before either starts, so the first to end cannot bring the count
    // to 0 while the other is still to come. The button stays disabled meanwhile, since another
    // click would reset the count and the results.
    FTestsPending = int(mail) + int(hook);
    btnMensajePrueba->setEnabled(false);
    if (hook)
        FHookSender->Post(url,
                          Webhook::AlertJson(QSysInfo::machineHostName(), QStringLiteral("prueba"),
                                             {}, AlertMail::HostSubject(), AlertMail::TestBody(now),
                                             now),
                          FAvisoCA);
    if (!mail)
        return;
    edPuerto->interpretText();
    QList<AlertMail::TAddress> to;
    QString error;
    // CheckFields(true) has already parsed this same text, so the result is not tested again. The
    // recipients get bare addresses, while BuildMessage gets the display names too.
    AlertMail::ParseAddressList(edMail->text(), to, error);
    QStringList recipients;
    for (const auto &a : to)
        recipients << a.Address;
    FSender->Send(edServer->text().trimmed(), edPuerto->value(), FRemitente, recipients,
                  AlertMail::BuildMessage(FRemitente, to, AlertMail::HostSubject(),
                                          AlertMail::TestBody(now), now),
                  {}, Account());
}
