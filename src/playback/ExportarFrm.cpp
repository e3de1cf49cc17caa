/*
 * Shows a form for exporting a stretch of a station's recordings and runs the export on a thread
 * of its own. The export button turns the fields into a request, has it checked, locks the fields
 * and starts the worker. Progress and result come back as queued calls, and Done() joins the
 * worker, unlocks the fields and shows the outcome. In the other direction there is only FCancel,
 * which the worker reads at each progress report. The start field is a small widget that keeps a
 * typed text and a calendar in step.
 */
#include "ExportarFrm.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QWidgetAction>

#include <pwd.h>
#include <unistd.h>

namespace {

// Used both to write the field and to read it back, so it must keep the shape of the input mask
// below.
const QString kStartFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Who is at the desktop, as the activity log names an export made here.
QString DesktopUser() {
    // getpwuid() gives null for a user the system has no entry for; the log then gets the number,
    // as "uid 1000".
    const passwd *user = ::getpwuid(::getuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("uid %1").arg(::getuid());
}

} // namespace

// 10:15:30.750 becomes 10:15:30, the precision the start field can show. An invalid moment comes
// back as it is.
QDateTime WholeSecond(const QDateTime &moment) {
    if (!moment.isValid())
        return moment;
    QDateTime whole = moment;
    whole.setTime(QTime(moment.time().hour(), moment.time().minute(), moment.time().second()));
    return whole;
}

TStartEdit::TStartEdit(const QDateTime &start, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // A mask rather than a date-time spin box: typing over the whole field, in one go, is how
    // an operator copies a time from a complaint or a log.
    FText = new QLineEdit(this);
    FText->setObjectName(QStringLiteral("edInicioTexto"));
    // Each 9 takes a digit and the separators stay in place. The mask does not know about dates:
    // month 13 can be typed, and DateTime() is then invalid.
    FText->setInputMask(QStringLiteral("9999-99-99 99:99:99"));
    // Wide enough for the whole date and time, whatever the font: none of it scrolls away.
    const QMargins margins = FText->textMargins();
    FText->setMinimumWidth(
        FText->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) +
        margins.left() + margins.right() + 16);
    row->addWidget(FText, 1);
    auto *pick = new QToolButton(this);
    pick->setObjectName(QStringLiteral("btnCalendario"));
    pick->setText(QStringLiteral("…"));
    pick->setToolTip(QStringLiteral("Elegir el día en el calendario"));
    pick->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(pick);
    auto *calendar = new QCalendarWidget(menu);
    auto *holder = new QWidgetAction(menu);
    // The action takes ownership of the calendar and shows it as the menu's one entry.
    holder->setDefaultWidget(calendar);
    menu->addAction(holder);
    pick->setMenu(menu);
    // The calendar opens on the day typed so far; with an unfinished text it keeps the day it had.
    connect(menu, &QMenu::aboutToShow, this, [this, calendar] {
        if (DateTime().isValid())
            calendar->setSelectedDate(DateTime().date());
    });
    // Only the day changes: with "2024-03-05 14:20:00" typed, choosing the 7th gives "2024-03-07
    // 14:20:00". Where the text is no valid time, the day starts at midnight.
    connect(calendar, &QCalendarWidget::clicked, this, [this, menu](const QDate &day) {
        const QDateTime now = DateTime();
        setDateTime(QDateTime(day, now.isValid() ? now.time() : QTime(0, 0)));
        menu->close();
    });
    row->addWidget(pick);
    setDateTime(start);
}

// Invalid while the text is unfinished or names no real date and time; callers have to test it.
QDateTime TStartEdit::DateTime() const {
    return QDateTime::fromString(FText->text(), kStartFormat);
}

// An invalid moment turns into an empty text, which clears the field.
void TStartEdit::setDateTime(const QDateTime &moment) {
    FText->setText(WholeSecond(moment).toString(kStartFormat));
}

// cleanPath() drops a slash at the end, without which fileName() below would be empty: "/g/Radio/"
// has to give "Radio" as the station.
TfrmExportar::TfrmExportar(QWidget *parent, const QString &stationFolder, const QDateTime &start)
    : QDialog(parent), FStationFolder(QDir::cleanPath(stationFolder)) {
    setObjectName(QStringLiteral("frmExportar"));
    setWindowTitle(QStringLiteral("Exportar"));
    auto *form = new QFormLayout(this);
    edEstacion = new QLineEdit(QFileInfo(FStationFolder).fileName(), this);
    edEstacion->setReadOnly(true);
    form->addRow(QStringLiteral("Estación:"), edEstacion);
    edInicio = new TStartEdit(start, this);
    edInicio->setObjectName(QStringLiteral("edInicio"));
    form->addRow(QStringLiteral("Inicio:"), edInicio);
    edSegundos = new QSpinBox(this);
    // From one second to a whole day, 86400 seconds.
    edSegundos->setRange(1, 24 * 3600);
    edSegundos->setValue(300);
    edSegundos->setSuffix(QStringLiteral(" s"));
    form->addRow(QStringLiteral("Duración:"), edSegundos);
    cmbFormato = new QComboBox(this);
    // The second value of each item is what OutputPath() hands on as the format; the first is only
    // for show.
    cmbFormato->addItem(QStringLiteral("WAV (PCM)"), QStringLiteral("wav"));
    cmbFormato->addItem(QStringLiteral("WMA"), QStringLiteral("wma"));
    cmbFormato->addItem(QStringLiteral("MP3"), QStringLiteral("mp3"));
    cmbFormato->addItem(QStringLiteral("Opus"), QStringLiteral("opus"));
    cmbFormato->addItem(QStringLiteral("FLAC (sin pérdida)"), QStringLiteral("flac"));
    form->addRow(QStringLiteral("Formato:"), cmbFormato);
    edCarpeta = new QLineEdit(QDir::homePath(), this);
    btnCarpeta = new QToolButton(this);
    btnCarpeta->setObjectName(QStringLiteral("btnCarpeta"));
    btnCarpeta->setText(QStringLiteral("…"));
    btnCarpeta->setToolTip(QStringLiteral("Elegir la carpeta"));
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(edCarpeta, 1);
    folderRow->addWidget(btnCarpeta);
    form->addRow(QStringLiteral("Carpeta:"), folderRow);
    connect(btnCarpeta, &QToolButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Carpeta para el archivo exportado"), edCarpeta->text());
        // Empty when the user closes the folder dialog without choosing; the folder typed before
        // then stays.
        if (!folder.isEmpty())
            edCarpeta->setText(folder);
    });
    pbProgreso = new QProgressBar(this);
    // In thousandths: a share done of 0.256 shows as 256.
    pbProgreso->setRange(0, 1000);
    pbProgreso->setValue(0);
    form->addRow(pbProgreso);
    // A path or a list of gaps is longer than any line: it wraps anywhere and scrolls, never
    // cut off.
    txtEstado = new QPlainTextEdit(this);
    txtEstado->setObjectName(QStringLiteral("txtEstado"));
    txtEstado->setReadOnly(true);
    txtEstado->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    txtEstado->setMinimumSize(440, 90);
    form->addRow(txtEstado);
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

QString TfrmExportar::StatusText() const {
    return txtEstado->toPlainText();
}

TfrmExportar::~TfrmExportar() {
    // The worker uses this object, so it must have ended before the members go; besides,
    // destroying a joinable std::thread ends the program. Setting the flag first keeps the wait
    // from lasting the whole export.
    FCancel.store(true);
    if (FWorker.joinable())
        FWorker.join();
}

QString TfrmExportar::OutputPath() const {
    return QDir(edCarpeta->text())
        .filePath(ExportFileName(edEstacion->text(), edInicio->DateTime(), edSegundos->value(),
                                 cmbFormato->currentData().toString()));
}

void TfrmExportar::btnExportarClick() {
    // Assigning to FWorker while it still holds a thread would end the program, so a second start
    // is turned away.
    if (Running())
        return;
    TExportRequest request;
    request.Station = edEstacion->text();
    request.StationFolders = {FStationFolder};
    request.Start = edInicio->DateTime();
    request.Seconds = edSegundos->value();
    request.Output = OutputPath();
    request.User = DesktopUser();
    // Taken once, so that the check and the export judge the request by the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QString problem = ExportRequestError(request, now);
    if (!problem.isEmpty()) {
        txtEstado->setPlainText(problem);
        return;
    }
    FOutput = request.Output;
    // Whatever feeds the request is locked until Done(); the cancel button stays usable.
    for (QWidget *w : std::initializer_list<QWidget *>{btnExportar, edInicio, edSegundos,
                                                       cmbFormato, edCarpeta, btnCarpeta})
        w->setEnabled(false);
    pbProgreso->setValue(0);
    txtEstado->setPlainText(QStringLiteral("Exportando %1…").arg(request.Output));
    // A cancelled export leaves the flag set; unless cleared before the thread starts, it would
    // stop the next one too.
    FCancel.store(false);
    // The worker hands its progress and its end to this thread; it never touches a widget.
    FWorker = std::thread([this, request, now] {
        const TExportResult result = ExportRange(request, now, [this](double done) {
            QMetaObject::invokeMethod(
                this, [this, done] { pbProgreso->setValue(int(done * 1000)); },
                Qt::QueuedConnection);
            // False asks ExportRange() to stop, so a cancellation is noticed at the next progress
            // report.
            return !FCancel.load();
        });
        // Queued, so that Done() runs on the form's thread: called directly, it would have the
        // worker join itself.
        QMetaObject::invokeMethod(
            this, [this, result] { Done(result); }, Qt::QueuedConnection);
    });
}

void TfrmExportar::Done(const TExportResult &result) {
    // Posting this call was the worker's last act, so the join hardly waits. It also leaves
    // FWorker free for another export.
    if (FWorker.joinable())
        FWorker.join();
    FResult = result;
    for (QWidget *w : std::initializer_list<QWidget *>{btnExportar, edInicio, edSegundos,
                                                       cmbFormato, edCarpeta, btnCarpeta})
        w->setEnabled(true);
    if (!result.Ok) {
        txtEstado->setPlainText(result.Error);
    } else {
        // The last progress report need not have been exactly 1, so the bar is filled here.
        pbProgreso->setValue(1000);
        QString text = QStringLiteral("Exportado %1.").arg(FOutput);
        if (!result.Gaps.isEmpty()) {
            text += QStringLiteral(" Partes sin grabación, rellenas con silencio:");
            for (const auto &gap : result.Gaps)
                text += u'\n' + DescribeGap(gap);
        }
        txtEstado->setPlainText(text);
    }
    // Comes last, when FResult, the fields and the status text are already settled for whoever
    // listens.
    emit Finished();
}

void TfrmExportar::btnCancelarClick() {
    if (Running())
        FCancel.store(true); // Done() follows, and says so
    else
        reject();
}

// Escape and the window's close button end up here as well. During an export they only ask it to
// stop, and the form stays open to show how it ended; a second try then closes it.
void TfrmExportar::reject() {
    if (Running()) {
        FCancel.store(true);
        return;
    }
    QDialog::reject();
}
