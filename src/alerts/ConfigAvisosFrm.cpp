#include "ConfigAvisosFrm.h"

#include "AlertMail.h"
#include "CoolPanel.h"
#include "IniFile.h"
#include "MailSender.h"
#include "MainSettings.h"
#include "MessageBoxes.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <limits>

namespace {

const QColor kBackground(210, 210, 210);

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

int TLenientSpinBox::valueFromText(const QString &text) const {
    QString digits = text;
    digits.remove(locale().groupSeparator());
    bool ok = false;
    const qlonglong value = digits.trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    return int(std::clamp<qlonglong>(value, minimum(), maximum()));
}

void TLenientSpinBox::fixup(QString &text) const {
    text = textFromValue(valueFromText(text));
}

TfrmConfigAvisos::TfrmConfigAvisos(QString settingsFile, QString sender, QWidget *parent)
    : QDialog(parent), FSettingsFile(std::move(settingsFile)), FRemitente(std::move(sender)) {
    setObjectName(QStringLiteral("frmConfigAvisos"));
    setWindowTitle(QStringLiteral("Configuración de avisos"));
    setFixedSize(324, 264);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    setAutoFillBackground(true);

    TCoolPanel *top = Panel(this, QStringLiteral("CoolPanel1"));
    top->setGeometry(0, 0, 324, 264 - 55);
    TCoolPanel *bottom = Panel(this, QStringLiteral("CoolPanel2"));
    bottom->setGeometry(0, 264 - 55, 324, 55);

    Caption(top, QStringLiteral("Servidor de correo (SMTP):"), 16, 16);
    edServer = new QLineEdit(top);
    edServer->setObjectName(QStringLiteral("edServer"));
    edServer->setGeometry(16, 32, 233, 22);
    Caption(top, QStringLiteral("Puerto:"), 256, 16);
    edPuerto = new TLenientSpinBox(top);
    edPuerto->setObjectName(QStringLiteral("edPuerto"));
    edPuerto->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    edPuerto->setValue(25);
    edPuerto->setGeometry(256, 32, 49, 22);
    edPuerto->setButtonSymbols(QAbstractSpinBox::NoButtons);
    Caption(top, QStringLiteral("Dirección de correo destino:"), 16, 64);
    edMail = new QLineEdit(top);
    edMail->setObjectName(QStringLiteral("edMail"));
    edMail->setGeometry(16, 80, 289, 22);
    Caption(top, QStringLiteral("Avisar cuando el disco tenga menos de:"), 16, 112);
    edLimiteMB = new TLenientSpinBox(top);
    edLimiteMB->setObjectName(QStringLiteral("edLimiteMB"));
    // Thousands grouped with a point, as the program writes decimals with a comma ("60,000 s"):
    // "1,000" would read as one megabyte. German groups every thousand with a point (Qt's
    // Spanish leaves "1000.000").
    edLimiteMB->setLocale(QLocale(QLocale::German, QLocale::Germany));
    edLimiteMB->setGroupSeparatorShown(true);
    edLimiteMB->setRange(0, 1000000);
    QFont bold = edLimiteMB->font();
    bold.setBold(true);
    edLimiteMB->setFont(bold);
    edLimiteMB->setGeometry(16, 132, 122, 22);
    Caption(top, QStringLiteral("Megabytes libres."), 148, 136);
    btnMensajePrueba = new QPushButton(QStringLiteral("Mandar mensaje de prueba"), top);
    btnMensajePrueba->setObjectName(QStringLiteral("btnMensajePrueba"));
    btnMensajePrueba->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    btnMensajePrueba->setGeometry(16, 166, 289, 25);

    // A sender without a domain is refused by most servers: said here, where the alerts are set.
    if (!SenderHasDomain(FRemitente)) {
        const int more = 44;
        setFixedSize(324, 264 + more);
        top->setGeometry(0, 0, 324, 264 - 55 + more);
        bottom->setGeometry(0, 264 - 55 + more, 324, 55);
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
        lblRemitente->setGeometry(16, 198, 289, 48);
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

    FSender = new TMailSender(this);
    connect(FSender, &TMailSender::Finished, this, [this](const QString &error) {
        btnMensajePrueba->setEnabled(true);
        if (!error.isEmpty())
            ShowMessage(this, error);
    });
    connect(btnAceptar, &QPushButton::clicked, this, &TfrmConfigAvisos::btnAceptarClick);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnMensajePrueba, &QPushButton::clicked, this,
            &TfrmConfigAvisos::btnMensajePruebaClick);
}

TfrmConfigAvisos::~TfrmConfigAvisos() = default;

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
    if (forSending && !AlertMail::IsAddress(FRemitente))
        return QStringLiteral("El remitente (REMITENTE en el archivo de configuración) no es una "
                              "dirección válida: \"%1\".")
            .arg(FRemitente.left(80));
    return {};
}

void TfrmConfigAvisos::btnAceptarClick() {
    // Values that could never work (or could add to the mail's headers) are not stored.
    if (const QString problem = CheckFields(false); !problem.isEmpty()) {
        ShowMessage(this, problem);
        return;
    }
    edPuerto->interpretText();
    edLimiteMB->interpretText();
    TIniFile ini(FSettingsFile);
    ini.WriteString(MainKeys::Section, MainKeys::Mail, edMail->text());
    ini.WriteString(MainKeys::Section, MainKeys::SmtpServer, edServer->text());
    ini.WriteInteger(MainKeys::Section, MainKeys::SmtpPuerto, edPuerto->value());
    ini.WriteInteger(MainKeys::Section, MainKeys::LimiteMB, edLimiteMB->value());
    ini.WriteBool(MainKeys::Section, MainKeys::Activo, chkActivar->isChecked());
    accept();
}

void TfrmConfigAvisos::btnMensajePruebaClick() {
    if (const QString problem = CheckFields(true); !problem.isEmpty()) {
        ShowMessage(this, problem);
        return;
    }
    edPuerto->interpretText();
    QList<AlertMail::TAddress> to;
    QString error;
    AlertMail::ParseAddressList(edMail->text(), to, error);
    QStringList recipients;
    for (const auto &a : to)
        recipients << a.Address;
    const QDateTime now = QDateTime::currentDateTime();
    btnMensajePrueba->setEnabled(false);
    FSender->Send(edServer->text().trimmed(), edPuerto->value(), FRemitente, recipients,
                  AlertMail::BuildMessage(FRemitente, to, AlertMail::HostSubject(),
                                          AlertMail::TestBody(now), now));
}
