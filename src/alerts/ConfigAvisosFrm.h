#pragma once

#include "SmtpClient.h"

#include <QDialog>
#include <QSpinBox>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TMailSender;

// A spin field that takes what the operator types: a number is kept as typed, anything else
// reads as 0 (the port field), and a number above the maximum is cut to it (the limit field).
class TLenientSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString &text, int &pos) const override;
    int valueFromText(const QString &text) const override;
    void fixup(QString &text) const override;
};

// The alert settings: SMTP server and port, destination addresses, threshold and whether
// alerts are active; stored in the main settings file; a test mail with the values on screen.
// Lives on the user-interface thread; the test mail's exchange runs on a thread of its own.
class TfrmConfigAvisos : public QDialog {
    Q_OBJECT
public:
    // settingsFile: the main settings file; sender: the fixed sender address of the mails.
    TfrmConfigAvisos(QString settingsFile, QString sender, QWidget *parent = nullptr);
    ~TfrmConfigAvisos() override;

    QLineEdit *edServer = nullptr;
    TLenientSpinBox *edPuerto = nullptr;
    QComboBox *cmbSeguridad = nullptr;
    QLineEdit *edUsuario = nullptr;
    QLineEdit *edClave = nullptr; // typed only: a kept password is never shown
    QLineEdit *edAvisoUrl = nullptr;
    QLineEdit *edMail = nullptr;
    TLenientSpinBox *edLimiteMB = nullptr;
    QPushButton *btnMensajePrueba = nullptr;
    QCheckBox *chkActivar = nullptr;
    QPushButton *btnAceptar = nullptr;
    QPushButton *btnCancelar = nullptr;
    QLabel *lblRemitente = nullptr; // only when the sender has no domain
    TMailSender *Sender() const { return FSender; }

    // The account as the settings hold it. security: SMTPSeguridad as written (empty: absent,
    // which keeps a configured server in the clear and offers STARTTLS for a new one);
    // passwordFile: where the password is kept; caFile: SMTPCA.
    void SetAccount(const QString &security, const QString &user, const QString &passwordFile,
                    const QString &caFile);
    TSmtpAccount::TSecurity Security() const;
    // AVISOURL and AVISOCA as the settings hold them.
    void SetWebhook(const QString &url, const QString &caFile);

    // "Aceptar" stores the values on screen; "Cancelar" and the close box leave the file alone.
    void btnAceptarClick();
    void btnMensajePruebaClick();

private:
    // Which field holds something that can never be an address or a server, if any.
    QString CheckFields(bool forSending) const;

    // The account on screen, with the password typed or else the one kept.
    TSmtpAccount Account() const;

    QString FSettingsFile;
    QString FPasswordFile;
    QString FCaFile;
    QString FRemitente;
    TMailSender *FSender = nullptr;
    TMailSender *FHookSender = nullptr;
    QString FAvisoCA;
    QStringList FTestResults;
    int FTestsPending = 0;
    // A test send ended on one channel; once all have, the operator is told.
    void TestEnded(const QString &channel, const QString &error);
};
