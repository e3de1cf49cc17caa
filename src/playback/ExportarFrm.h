#pragma once

#include "Exporter.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <thread>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QToolButton;

// A typed time means that second, exactly: whatever milliseconds a moment carries are dropped.
QDateTime WholeSecond(const QDateTime &moment);

// The start of a range, typed ("2026-05-12 21:23:00", also over the whole field at once) or
// its day picked on a calendar.
class TStartEdit : public QWidget {
    Q_OBJECT
public:
    TStartEdit(const QDateTime &start, QWidget *parent);
    // Invalid while what is typed is no date and time.
    QDateTime DateTime() const;
    void setDateTime(const QDateTime &moment);
    QLineEdit *Text() const { return FText; }

private:
    QLineEdit *FText = nullptr;
};

// "Exportar…": a station's range handed over as one file. The export runs on a thread of its
// own; the window shows its progress and can cancel it. What no recording covered is said at
// the end.
class TfrmExportar : public QDialog {
    Q_OBJECT
public:
    // stationFolder: "<Ruta>/<station>/", whose name is the station's.
    TfrmExportar(QWidget *parent, const QString &stationFolder, const QDateTime &start);
    ~TfrmExportar() override;

    QLineEdit *edEstacion = nullptr;
    TStartEdit *edInicio = nullptr;
    QSpinBox *edSegundos = nullptr;
    QComboBox *cmbFormato = nullptr;
    QLineEdit *edCarpeta = nullptr;
    QToolButton *btnCarpeta = nullptr;
    QProgressBar *pbProgreso = nullptr;
    QPlainTextEdit *txtEstado = nullptr;
    QPushButton *btnExportar = nullptr;
    QPushButton *btnCancelar = nullptr;

    // User-interface thread.
    void btnExportarClick();
    void btnCancelarClick();
    bool Running() const { return FWorker.joinable(); }
    // The last export's result (once it has ended).
    const TExportResult &Result() const { return FResult; }
    QString OutputPath() const;
    // What the window says of the last export, or why it cannot start.
    QString StatusText() const;

signals:
    void Finished();

protected:
    void reject() override;

private:
    void Done(const TExportResult &result);

    QString FStationFolder;
    QString FOutput; // of the export running or last run
    std::thread FWorker;
    std::atomic<bool> FCancel{false};
    TExportResult FResult;
};
