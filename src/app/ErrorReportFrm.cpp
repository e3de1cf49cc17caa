/*
 * Shows an unexpected error with its report and lets the operator choose how to go on. Three of
 * the buttons store a choice through Finish() and close the dialog, after which the caller reads
 * Choice(). The other two, for sending and for showing the report, leave it open so that a choice
 * can still be made.
 */
#include "ErrorReportFrm.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

// The characters allowed leave out "?", "&", the comma and the space, so the address cannot bring
// extra mail fields or a second recipient into the link. The domain must begin and end with a
// letter or digit, but needs no dot, so a local host name passes.
bool IsPlainMailAddress(const QString &address) {
    static const QRegularExpression pattern(QStringLiteral(
        "^[A-Za-z0-9.!#$%'*+/=^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    return pattern.match(address).hasMatch();
}

TfrmErrorReport::TfrmErrorReport(const QString &message, const QString &report,
                                 const QString &supportAddress, QWidget *parent)
    : QDialog(parent), FReport(report), FSupportAddress(supportAddress) {
    setObjectName(QStringLiteral("frmErrorReport"));
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setModal(true);

    auto *text = new QLabel(
        QStringLiteral("Ocurrió un error que el programa no esperaba. Las grabaciones siguen en "
                       "curso.\n\n%1\n\nEl informe quedó guardado en errores.txt.")
            .arg(message),
        this);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);

    memInforme = new QPlainTextEdit(report, this);
    memInforme->setReadOnly(true);
    memInforme->setVisible(false);
    memInforme->setMinimumHeight(200);

    btnEnviar = new QPushButton(QStringLiteral("Enviar informe"), this);
    btnMostrar = new QPushButton(QStringLiteral("Mostrar informe"), this);
    btnContinuar = new QPushButton(QStringLiteral("Continuar"), this);
    btnReiniciar = new QPushButton(QStringLiteral("Reiniciar"), this);
    btnCerrar = new QPushButton(QStringLiteral("Cerrar"), this);
    // Enter takes the choice that interrupts nothing. Closing the window without a choice has the
    // same result, since FChoice starts as Continuar.
    btnContinuar->setDefault(true);
    // btnEnviarClick does not check the address again; it relies on the button being disabled
    // here.
    if (!IsPlainMailAddress(FSupportAddress)) {
        btnEnviar->setEnabled(false);
        btnEnviar->setToolTip(QStringLiteral(
            "No hay dirección de soporte: la clave SOPORTE del archivo de configuración."));
    }

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {btnEnviar, btnMostrar, btnContinuar, btnReiniciar, btnCerrar})
        buttons->addWidget(b);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(memInforme, 1);
    layout->addLayout(buttons);

    connect(btnEnviar, &QPushButton::clicked, this, &TfrmErrorReport::btnEnviarClick);
    connect(btnMostrar, &QPushButton::clicked, this, &TfrmErrorReport::btnMostrarClick);
    connect(btnContinuar, &QPushButton::clicked, this, [this] { Finish(Continuar); });
    connect(btnReiniciar, &QPushButton::clicked, this, [this] { Finish(Reiniciar); });
    connect(btnCerrar, &QPushButton::clicked, this, [this] { Finish(Cerrar); });
}

void TfrmErrorReport::btnEnviarClick() {
    // The system's mail client takes it from here; the operator sees and sends the message.
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(FSupportAddress);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Informe de error de Guardavoz"));
    query.addQueryItem(QStringLiteral("body"), FReport);
    url.setQuery(query);
    QDesktopServices::openUrl(url);
}

void TfrmErrorReport::btnMostrarClick() {
    memInforme->setVisible(!memInforme->isVisible());
    // The label is taken from the state after the switch, so it names what the next click will do.
    // adjustSize then fits the window to the report shown or hidden.
    btnMostrar->setText(memInforme->isVisible() ? QStringLiteral("Ocultar informe")
                                                : QStringLiteral("Mostrar informe"));
    adjustSize();
}

void TfrmErrorReport::Finish(TChoice choice) {
    // Stored before accept(), which ends the dialog and lets the caller read it.
    FChoice = choice;
    accept();
}
