#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The report window that opens when an error escapes an event handler. Recording goes on
// underneath: it is a modal dialog, and the decks' timers run in its event loop.
class TfrmErrorReport : public QDialog {
    Q_OBJECT
public:
    enum TChoice { Continuar, Reiniciar, Cerrar };

    TfrmErrorReport(const QString &message, const QString &report, const QString &supportAddress,
                    QWidget *parent = nullptr);

    TChoice Choice() const { return FChoice; }

    QPushButton *btnEnviar = nullptr;
    QPushButton *btnMostrar = nullptr;
    QPushButton *btnContinuar = nullptr;
    QPushButton *btnReiniciar = nullptr;
    QPushButton *btnCerrar = nullptr;
    QPlainTextEdit *memInforme = nullptr;

private:
    void btnEnviarClick();
    void btnMostrarClick();
    void Finish(TChoice choice);

    QString FReport;
    QString FSupportAddress;
    TChoice FChoice = Continuar;
};

// A support address fit for a mailto: link, one plain address and nothing more.
bool IsPlainMailAddress(const QString &address);
