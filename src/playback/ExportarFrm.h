#pragma once

#include "Exporter.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <thread>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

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
    QDateTimeEdit *edInicio = nullptr;
    QSpinBox *edSegundos = nullptr;
    QComboBox *cmbFormato = nullptr;
    QLineEdit *edCarpeta = nullptr;
    QProgressBar *pbProgreso = nullptr;
    QLabel *lblEstado = nullptr;
    QPushButton *btnExportar = nullptr;
    QPushButton *btnCancelar = nullptr;

    // User-interface thread.
    void btnExportarClick();
    void btnCancelarClick();
    bool Running() const { return FWorker.joinable(); }
    // The last export's result (once it has ended).
    const TExportResult &Result() const { return FResult; }
    QString OutputPath() const;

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
