#include "ExportarFrm.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

TfrmExportar::TfrmExportar(QWidget *parent, const QString &stationFolder, const QDateTime &start)
    : QDialog(parent), FStationFolder(QDir::cleanPath(stationFolder)) {
    setObjectName(QStringLiteral("frmExportar"));
    setWindowTitle(QStringLiteral("Exportar"));
    auto *form = new QFormLayout(this);
    edEstacion = new QLineEdit(QFileInfo(FStationFolder).fileName(), this);
    edEstacion->setReadOnly(true);
    form->addRow(QStringLiteral("Estación:"), edEstacion);
    edInicio = new QDateTimeEdit(start, this);
    edInicio->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edInicio->setCalendarPopup(true);
    form->addRow(QStringLiteral("Inicio:"), edInicio);
    edSegundos = new QSpinBox(this);
    edSegundos->setRange(1, 24 * 3600);
    edSegundos->setValue(300);
    edSegundos->setSuffix(QStringLiteral(" s"));
    form->addRow(QStringLiteral("Duración:"), edSegundos);
    cmbFormato = new QComboBox(this);
    cmbFormato->addItem(QStringLiteral("WAV (PCM)"), QStringLiteral("wav"));
    cmbFormato->addItem(QStringLiteral("WMA"), QStringLiteral("wma"));
    form->addRow(QStringLiteral("Formato:"), cmbFormato);
    edCarpeta = new QLineEdit(QDir::homePath(), this);
    form->addRow(QStringLiteral("Carpeta:"), edCarpeta);
    pbProgreso = new QProgressBar(this);
    pbProgreso->setRange(0, 1000);
    pbProgreso->setValue(0);
    form->addRow(pbProgreso);
    lblEstado = new QLabel(this);
    lblEstado->setWordWrap(true);
    form->addRow(lblEstado);
    auto *buttons = new QHBoxLayout;
    btnExportar = new QPushButton(QStringLiteral("Exportar"), this);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    buttons->addStretch();
    buttons->addWidget(btnExportar);
    buttons->addWidget(btnCancelar);
    form->addRow(buttons);
    connect(btnExportar, &QPushButton::clicked, this, &TfrmExportar::btnExportarClick);
    connect(btnCancelar, &QPushButton::clicked, this, &TfrmExportar::btnCancelarClick);
}

TfrmExportar::~TfrmExportar() {
    FCancel.store(true);
    if (FWorker.joinable())
        FWorker.join();
}

QString TfrmExportar::OutputPath() const {
    return QDir(edCarpeta->text())
        .filePath(ExportFileName(edEstacion->text(), edInicio->dateTime(), edSegundos->value(),
                                 cmbFormato->currentData().toString()));
}

void TfrmExportar::btnExportarClick() {
    if (Running())
        return;
    TExportRequest request;
    request.Station = edEstacion->text();
    request.StationFolders = {FStationFolder};
    request.Start = edInicio->dateTime();
    request.Seconds = edSegundos->value();
    request.Output = OutputPath();
    const QDateTime now = QDateTime::currentDateTime();
    const QString problem = ExportRequestError(request, now);
    if (!problem.isEmpty()) {
        lblEstado->setText(problem);
        return;
    }
    FOutput = request.Output;
    for (QWidget *w :
         std::initializer_list<QWidget *>{btnExportar, edInicio, edSegundos, cmbFormato, edCarpeta})
        w->setEnabled(false);
    pbProgreso->setValue(0);
    lblEstado->setText(QStringLiteral("Exportando %1…").arg(request.Output));
    FCancel.store(false);
    // The worker hands its progress and its end to this thread; it never touches a widget.
    FWorker = std::thread([this, request, now] {
        const TExportResult result = ExportRange(request, now, [this](double done) {
            QMetaObject::invokeMethod(
                this, [this, done] { pbProgreso->setValue(int(done * 1000)); },
                Qt::QueuedConnection);
            return !FCancel.load();
        });
        QMetaObject::invokeMethod(
            this, [this, result] { Done(result); }, Qt::QueuedConnection);
    });
}

void TfrmExportar::Done(const TExportResult &result) {
    if (FWorker.joinable())
        FWorker.join();
    FResult = result;
    for (QWidget *w :
         std::initializer_list<QWidget *>{btnExportar, edInicio, edSegundos, cmbFormato, edCarpeta})
        w->setEnabled(true);
    if (!result.Ok) {
        lblEstado->setText(result.Error);
    } else {
        pbProgreso->setValue(1000);
        QString text = QStringLiteral("Exportado %1.").arg(FOutput);
        if (!result.Gaps.isEmpty()) {
            text += QStringLiteral(" Partes sin grabación, rellenas con silencio:");
            for (const auto &gap : result.Gaps)
                text += u'\n' + DescribeGap(gap);
        }
        lblEstado->setText(text);
    }
    emit Finished();
}

void TfrmExportar::btnCancelarClick() {
    if (Running())
        FCancel.store(true); // Done() follows, and says so
    else
        reject();
}

void TfrmExportar::reject() {
    if (Running()) {
        FCancel.store(true);
        return;
    }
    QDialog::reject();
}
