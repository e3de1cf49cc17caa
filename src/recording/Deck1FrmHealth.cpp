#include "Deck1Frm.h"
#include "DiskShare.h"

#include <QDir>

#include "DeckRecorder.h"
#include "Lamp.h"
#include "ProgramLog.h"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStorageInfo>
#include <QTextLayout>

#include <algorithm>

#include <sys/stat.h>

// Health at a glance, on the user-interface thread at each look of the deck's timers.

namespace {

// text on at most two lines of width: broken between words where it can, anywhere in a long
// name (a device's) where it must, and cut with "…" only past the second line.
QString TwoLines(const QString &text, const QFont &font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest, elided if it does not fit.
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight,
                                                   width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(u'\n');
}

QString MinutesSeconds(std::int64_t ms) {
    const std::int64_t seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void TfrmDeck1::ShowFileText(QLabel *label, const QString &text, bool problem) {
    // A long problem wraps to a second line between its words; one that still does not fit
    // (a long device name) is broken inside the name. The tip holds the whole text.
    const QRect needs = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                          Qt::TextWordWrap, text);
    const QString shown = needs.width() <= label->width() && needs.height() <= label->height()
                              ? text
                              : TwoLines(text, label->font(), label->width());
    if (label->text() != shown)
        label->setText(shown);
    if (label->toolTip() != text)
        label->setToolTip(text);
    const QColor colour = problem ? QColor(200, 0, 0) : QColor(Qt::black);
    if (label->palette().color(QPalette::WindowText) != colour) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
}

bool TfrmDeck1::Stuck() const {
    return FGrabando && FRecorder->StalledMs() > 60000;
}

QString TfrmDeck1::LossText() const {
    return QStringLiteral("Audio perdido: %1 s por disco lento")
        .arg(double(FLossUnseenMs) / 1000.0, 0, 'f', 1);
}

void TfrmDeck1::WatchLoss(const QDateTime &now) {
    // A loss told stays a warning for an hour after audio was last lost, unless seen sooner.
    constexpr qint64 kWarningMs = 3600 * 1000;
    // A disk that stays stalled is told while the loss lasts, not only once it ends.
    constexpr qint64 kTellWhileMs = 60 * 1000;
    const std::int64_t lost = FRecorder->LostMs();
    if (lost < FLossSeenMs)
        FLossSeenMs = 0; // a new run of the recorder counts from 0
    if (lost > FLossSeenMs) {
        const std::int64_t more = lost - FLossSeenMs;
        FLossSeenMs = lost;
        if (FLossRunMs == 0) {
            FLossRunStart = now;
            FLossRunFrom = now.addMSecs(-more);
            FLossRunTold = false;
        }
        FLossRunMs += more;
        FLossUnseenMs += more;
        FLossLast = now;
    }
    if (FLossRunMs > 0 && FLossLast.isValid() &&
        (FLossLast.msecsTo(now) >= 5000 || FLossLast > now || !FGrabando)) {
        TellLoss(true);
        FLossRunMs = 0;
    } else if (FLossRunMs > 0 && !FLossRunTold && FLossRunStart.msecsTo(now) >= kTellWhileMs) {
        TellLoss(false);
        FLossRunTold = true;
    }
    const bool marked = MarkedSeen();
    if (FLossRunMs == 0 && FLossUnseenMs > 0 && marked) {
        FLossUnseenMs = 0;
        LogLine(QStringLiteral("Cabina %1: pérdida de audio marcada como vista").arg(FNumero + 1));
        ShowState();
    }
    if (FLossRunMs == 0 && FLossUnseenMs > 0 && FLossLast.isValid() &&
        FLossLast.msecsTo(now) >= kWarningMs) {
        FLossUnseenMs = 0;
        ShowState();
    }
}

bool TfrmDeck1::MarkedSeen() {
    // A mark counts for the station under the name it had when the deck last looked: a mark
    // made before the deck began, or for a name just typed, clears nothing.
    bool marked = false;
    const QString names[2] = {edEstacion1->text(),
                              chkSeparar->isChecked() ? edEstacion2->text() : QString()};
    for (int s = 0; s < 2; ++s) {
        const QString name = names[s].toLower();
        const qint64 count = name.isEmpty() ? 0 : FLossMarks.Count(name);
        marked |= !name.isEmpty() && FLossMarksSeen[size_t(s)].first == name &&
                  count > FLossMarksSeen[size_t(s)].second;
        FLossMarksSeen[size_t(s)] = {name, count};
    }
    return marked;
}

void TfrmDeck1::TellLoss(bool ended) {
    QStringList stations{edEstacion1->text()};
    if (chkSeparar->isChecked())
        stations << edEstacion2->text();
    LogLine((ended ? QStringLiteral("Cabina %1: audio perdido: %2 s por disco lento (%3); el "
                                    "silencio ocupa su lugar en la grabación")
                   : QStringLiteral("Cabina %1: se pierde audio por disco lento: %2 s hasta "
                                    "ahora (%3); el silencio ocupa su lugar en la grabación"))
                .arg(FNumero + 1)
                .arg(double(FLossRunMs) / 1000.0, 0, 'f', 1)
                .arg(stations.join(QStringLiteral(", "))));
    for (const QString &station : stations) {
        emit AudioPerdido(station, FLossRunMs);
        if (ended)
            emit AudioPerdidoEntre(station, FLossRunFrom, FLossLast);
    }
}

bool TfrmDeck1::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lblArchivo1 && event->type() == QEvent::MouseButtonPress && FLossUnseenMs > 0) {
        FLossUnseenMs = 0;
        LogLine(QStringLiteral("Cabina %1: pérdida de audio vista").arg(FNumero + 1));
        ShowState();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmDeck1::ShowHealth() {
    const bool recording = FGrabando && FRecorder->Running();
    // A capture that delivers nothing, and audio being lost, turn the lamp red too; a loss
    // that has ended stays on the deck as a warning, while the lamp says it records.
    const bool well = recording && !LosingAudio() && !FRecorder->Stalled();
    const TLamp::TState state = !FGrabando ? TLamp::lsOff : well ? TLamp::lsGreen : TLamp::lsRed;
    lampEstacion1->SetState(state);
    lampEstacion2->SetState(state);
    const QString into =
        recording ? QStringLiteral("Tiempo: ") + MinutesSeconds(FRecorder->Engine().MsIntoFile())
                  : QString();
    if (lblTiempo->text() != into)
        lblTiempo->setText(into);

    if (!FGrabando) {
        FDiskSeconds = -1;
        lblDisco->clear();
        FLastDiskLook = {};
        DiskShare::Remove(this);
        return;
    }
    const QDateTime now = FClock.Now();
    if (FLastDiskLook.isValid() && FLastDiskLook <= now && FLastDiskLook.secsTo(now) < 30)
        return;
    FLastDiskLook = now;
    const QStorageInfo disk(edRuta->text());
    if (!disk.isValid() || !disk.isReady() || FBytesPerSecond <= 0) {
        lblDisco->setText(QStringLiteral("Disco: —"));
        FDiskSeconds = -1;
        return;
    }
    // Every deck that writes to the same file system fills the same free space.
    struct stat folder {};
    std::int64_t rate = FBytesPerSecond;
    if (::stat(QFile::encodeName(edRuta->text()).constData(), &folder) == 0) {
        DiskShare::Set(this, std::uint64_t(folder.st_dev), FBytesPerSecond);
        rate = std::max(rate, DiskShare::BytesPerSecond(std::uint64_t(folder.st_dev)));
    } else {
        DiskShare::Remove(this);
    }
    const std::int64_t seconds = std::int64_t(disk.bytesAvailable()) / rate;
    FDiskSeconds = seconds;
    lblDisco->setText(seconds < 3600 ? QStringLiteral("Disco: %1 min").arg(seconds / 60)
                                     : QStringLiteral("Disco: %1 h").arg(seconds / 3600));
}

QString TfrmDeck1::StationsText() const {
    QStringList names;
    if (!edEstacion1->text().isEmpty())
        names << edEstacion1->text();
    if (chkSeparar->isChecked() && !edEstacion2->text().isEmpty())
        names << edEstacion2->text();
    return names.join(QStringLiteral(" y "));
}

bool TfrmDeck1::RecordsNow() const {
    return FGrabando && FRecorder->Running() && !FRecorder->Stalled();
}

QString TfrmDeck1::IdleText(const QDateTime &now) const {
    if (!FIncompleto.isEmpty()) {
        // "Falta …" is a deck not yet set up; a name refused or taken is said as it is.
        if (!FIncompleto.startsWith(QLatin1String("Falta"))) {
            QString why = FIncompleto;
            if (why.endsWith(u'.'))
                why.chop(1);
            return why;
        }
        QString missing = FIncompleto;
        missing[0] = missing[0].toLower();
        return QStringLiteral("Sin configurar: ") + missing;
    }
    if (chkDesactivar->isChecked())
        return QStringLiteral("Desactivada");
    const QDateTime next = Schedule::WindowStart(now, Horario());
    if (!next.isValid())
        return QStringLiteral("Fuera de horario: el horario no tiene ninguna hora");
    static const char *const days[] = {"lunes",   "martes", "miércoles", "jueves",
                                       "viernes", "sábado", "domingo"};
    const qint64 inDays = now.date().daysTo(next.date());
    const QString day = inDays == 0   ? QStringLiteral("hoy")
                        : inDays == 1 ? QStringLiteral("mañana")
                                      : QStringLiteral("el ") +
                                            QString::fromUtf8(days[next.date().dayOfWeek() - 1]);
    return QStringLiteral("Fuera de horario: graba %1 a las %2")
        .arg(day, next.toString(QStringLiteral("HH:mm")));
}

void TfrmDeck1::ShowIdle(const QDateTime &now) {
    const bool problem = !FIncompleto.isEmpty() && !FSinConfigurar;
    ShowFileText(lblArchivo1, IdleText(now), problem);
    ShowFileText(lblArchivo2, {}, false);
    ShowHealth();
}

QString TfrmDeck1::StateText() const {
    if (RecordsNow())
        return QStringLiteral("graba");
    if (chkDesactivar->isChecked() && FDesactivado)
        return QStringLiteral("desactivada");
    if (!FIncompleto.isEmpty())
        return QStringLiteral("la configuración no está completa (%1)").arg(FIncompleto);
    if (chkDesactivar->isChecked())
        return QStringLiteral("desactivada");
    if (!FGrabando) {
        QString idle = IdleText(FClock.Now());
        idle[0] = idle[0].toLower();
        return idle;
    }
    if (FRecorder->Stalled())
        return QStringLiteral("la captura no entrega audio");
    const QString problem = FRecorder->Problem();
    return problem.isEmpty() ? QStringLiteral("no graba") : problem;
}

QList<TStationState> TfrmDeck1::StationStates() const {
    QList<TStationState> states;
    const bool recording = FGrabando && FRecorder->Running();
    const bool well = recording && !LosingAudio() && !FRecorder->Stalled();
    const QString problem = RecordsNow() ? QString() : StateText();
    const QStringList names{edEstacion1->text(),
                            chkSeparar->isChecked() ? edEstacion2->text() : QString()};
    for (int s = 0; s < 2; ++s) {
        if (names.at(s).isEmpty())
            continue;
        TStationState st;
        st.Station = names.at(s);
        st.Deck = FNumero + 1;
        st.Folder =
            edRuta->text().isEmpty() ? QString() : QDir(edRuta->text()).filePath(st.Station);
        st.State = !FGrabando ? QStringLiteral("apagada")
                   : well     ? QStringLiteral("grabando")
                              : QStringLiteral("falla");
        st.Problem = FLossUnseenMs > 0 ? LossText() : problem;
        st.LossUnseen = FLossUnseenMs > 0;
        if (FSilence[size_t(s)].Alarmed()) {
            st.SilentSince = FSilence[size_t(s)].Since();
            if (st.Problem.isEmpty())
                st.Problem = SilenceText(s);
        }
        if (recording) {
            st.CurrentFile = FRecorder->Engine().FilePath(s);
            st.Live = FRecorder->Engine().LiveAudio(s);
        }
        st.DiskSeconds = FDiskSeconds;
        st.SecondsSinceSample = FRecorder->StalledMs() / 1000;
        states << st;
    }
    return states;
}
