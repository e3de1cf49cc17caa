// The player among a station's recordings: going to a moment, handing over a range, and
// playing on from one recording into the next.
#include "CoolPanel.h"
#include "ExportarFrm.h"
#include "MessageBoxes.h"
#include "OrvDXPlayer.h"
#include "OrvLevel.h"
#include "PlayerFrm.h"
#include "PositionBar.h"
#include "RecordingIndex.h"
#include "RecordingListModel.h"
#include "RecordingName.h"
#include "RecordingSpan.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

// The folder shown may be a month folder such as "2024 05" or the station folder that holds it;
// both give the station folder.
QString TfrmPlayer::StationFolder() const {
    return StationFolderOf(FDirectory);
}

bool TfrmPlayer::GoTo(const QDateTime &moment) {
    const QString station = StationFolder();
    if (station.isEmpty()) {
        ShowMessage(this, QStringLiteral("Elija primero la carpeta de una estación."));
        return false;
    }
    QString path;
    double seconds = 0;
    // Searches the station's files on disk, not the list on screen; path and seconds are filled in
    // only when a recording holds the moment.
    if (!FindMoment(station, moment.toMSecsSinceEpoch(), path, seconds)) {
        ShowMessage(this, QStringLiteral("No hay grabación de %1 el %2.")
                              .arg(QFileInfo(station).fileName(),
                                   moment.toString(QStringLiteral("dd/MM/yyyy 'a las' HH:mm:ss"))));
        return false;
    }
    // The folder goes first, so that its files are listed when the recording starts.
    SetDirectory(QFileInfo(path).path());
    PlayFile(path, seconds);
    return true;
}

QDateTime TfrmPlayer::MomentHeard() const {
    // FStartMs stays at -1 for a file whose start neither its name nor its span tells, and a
    // position alone gives no time on air.
    if (FStartMs < 0 || !Player->Stream())
        return {};
    // Wall time of the first sample plus the position: a start at 10:00:00.250 heard at 61.5
    // seconds is 10:01:01.750, then brought to the second.
    return WholeSecond(
        QDateTime::fromMSecsSinceEpoch(FStartMs + qint64(Player->GetPosition() * 1000.0)));
}

QDateTime TfrmPlayer::StartOffered() const {
    const QDateTime heard = MomentHeard();
    return heard.isValid() ? heard : WholeSecond(QDateTime::currentDateTime().addSecs(-3600));
}

void TfrmPlayer::btnIrAClick() {
    QDialog ask(this);
    ask.setWindowTitle(QStringLiteral("Ir a"));
    auto *form = new QFormLayout(&ask);
    auto *when = new TStartEdit(StartOffered(), &ask);
    when->setObjectName(QStringLiteral("edMomento"));
    form->addRow(QStringLiteral("Fecha y hora:"), when);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    if (ask.exec() != QDialog::Accepted)
        return;
    // The dialog has closed by now, so the message quotes the text that was typed.
    if (!when->DateTime().isValid()) {
        ShowMessage(this, QStringLiteral("Fecha y hora no válidas: %1").arg(when->Text()->text()));
        return;
    }
    GoTo(when->DateTime());
}

void TfrmPlayer::btnExportarClick() {
    const QString station = StationFolder();
    if (station.isEmpty()) {
        ShowMessage(this, QStringLiteral("Elija primero la carpeta de una estación."));
        return;
    }
    TfrmExportar window(this, station, StartOffered());
    window.exec();
}

void TfrmPlayer::PlayFile(const QString &file, double seconds) {
    // Settled before the player loads anything: a refused output leaves the file loaded and the
    // labels as they were.
    if (!TakeOutput()) {
        btnReproducir->setChecked(false);
        return;
    }
    // A recording that follows through the chain goes to PlayerNextFile instead, and does not
    // raise this count.
    ++FPlayGeneration;
    btnReproducir->setChecked(true);
    btnPausa->setChecked(false);
    Player->LoadFile(file);
    // Needs the file loaded, since it asks the player for its name; ShowRecording below needs it
    // too, for the length.
    ChainNext();
    Player->Play();
    ShowRecording(file);
    FEnded = false;
    if (seconds > 0)
        Player->SetPosition(seconds);
}

// Fills the display from the file's name first, then lets a stated span override the date and the
// start. The end comes from the span, or from the name's time plus the player's length, or stays
// unknown.
void TfrmPlayer::ShowRecording(const QString &file) {
    // A name that is no recording's plays all the same, with nothing to show for it.
    const TRecordingName name = ParseRecordingName(QFileInfo(file).fileName());
    ShowStation(name.Station);
    lblFecha->setText(name.Date);
    lblHora->clear();
    FHasStart = name.HasStart;
    FStartTime = name.StartTime;
    FCopy = name.Copy;
    // A recording that states its span tells its start to the millisecond.
    const TRecordingSpan span = ReadRecordingSpan(QFile::encodeName(file).toStdString());
    FEndMs = -1;
    // Gives -1 for a name that holds no time, and MomentHeard then returns an invalid moment.
    FStartMs = NameTimeMs(QFileInfo(file).fileName());
    if (span.Known || span.Unfinished) {
        // A recording under way states its first sample's time already.
        FStartMs = span.FirstMs;
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(span.FirstMs);
        lblFecha->setText(first.toString(QStringLiteral("yyyy/MM/dd")));
        FHasStart = true;
        // The time of day as a fraction of a day: 06:00 is 21600000 ms, so 0.25.
        FStartTime = double(first.time().msecsSinceStartOfDay()) / 86400000.0;
        // A recording under way has no end to state yet, so it stays at -1.
        FEndMs = span.Known && span.Rate ? span.FirstMs + span.LengthMs() : -1;
    } else if (const qint64 named = NameTimeMs(QFileInfo(file).fileName()); named >= 0) {
        // No span to go by: a length of 90.5 seconds puts the end 90500 ms after the time in the
        // name.
        FEndMs = named + qint64(Player->GetLength() * 1000);
    }
    slPosicion->setEnabled(true);
    const int length = RoundHalfEven(Player->GetLength());
    // A length that rounds to 0 leaves the bar disabled, with its former maximum.
    if (length >= 1)
        slPosicion->setMaximum(length);
    else
        slPosicion->setEnabled(false);
}

void TfrmPlayer::ChainNext() {
    QString next;
    qint64 endFrame = 0, startFrame = 0;
    const QString file = Player->FileName();
    // Fails when the next recording does not begin exactly where this one ends, or has another
    // rate or channel count; nothing is chained then.
    if (!FollowingRecording(file, next, endFrame, startFrame))
        return;
    const TRecordingSpan span = ReadRecordingSpan(QFile::encodeName(file).toStdString());
    const int rate = span.Rate;
    // Frames become seconds at this file's rate: 158760000 frames at 44100 Hz are 3600 seconds. A
    // span without a rate would divide by zero, so such a file is not chained.
    if (rate > 0)
        Player->ChainFile(next, double(endFrame) / rate, double(startFrame) / rate);
}

void TfrmPlayer::PlayerNextFile() {
    // The player has already moved on, so this names the recording just begun.
    const QString file = Player->FileName();
    // The file just begun may be newer than the list: read again, and only when the folder
    // shown does not hold it, show its own.
    if (!ListIndex(file).isValid())
        FList->Refresh();
    if (!ListIndex(file).isValid() && StationFolderOf(QFileInfo(file).path()) != StationFolder())
        SetDirectory(QFileInfo(file).path());
    // A folder just opened may not list it yet: then nothing is marked.
    if (const QModelIndex index = ListIndex(file); index.isValid())
        Archivos->setCurrentIndex(index);
    ShowRecording(file);
    // ChainNext hands over one recording at a time, so each one that begins has to line up its own
    // successor.
    ChainNext();
}

void TfrmPlayer::ShowStation(const QString &station) {
    QFont font = lblFecha->font(); // the labels' own size, whatever a longer name left here
    const int room = lblEstacion->width();
    // Shrinks by half a point at a time and stops at 6 exactly. A font sized in pixels reports -1
    // points and keeps its size.
    while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(station) > room)
        font.setPointSizeF(std::max(6.0, font.pointSizeF() - 0.5));
    lblEstacion->setFont(font);
    // Returns the name unchanged when it fits.
    lblEstacion->setText(QFontMetrics(font).elidedText(station, Qt::ElideRight, room));
    lblEstacion->setToolTip(station);
    setWindowTitle(station.isEmpty() ? QStringLiteral("Reproductor")
                                     : QStringLiteral("Reproductor - ") + station);
}
