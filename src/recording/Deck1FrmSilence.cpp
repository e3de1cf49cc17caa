// What a deck tells beyond its own window: dead air on a station (each station's level, as the
// capture measures it), and a deck that cannot record.
#include "Deck1Frm.h"

#include "DeckRecorder.h"
#include "ProgramLog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

void TfrmDeck1::ConfigureSilence() {
    for (TSilenceWatch &watch : FSilence)
        watch.Configure(edSilencioDB->value(), edSilencioSeg->value());
}

QString TfrmDeck1::SilenceText(int station) const {
    return QStringLiteral("Silencio desde %1")
        .arg(FSilence[size_t(station)].Since().toString(QStringLiteral("HH:mm:ss")));
}

void TfrmDeck1::WatchSilence(DWORD level) {
    if (!FGrabando || !FRecorder->Running())
        return;
    const int left = int(level & 0xffff);
    const int right = int(level >> 16);
    const bool split = chkSeparar->isChecked();
    const QDateTime now = FClock.Now();
    for (int s = 0; s < (split ? 2 : 1); ++s) {
        // A split deck hears each station on its own channel; otherwise the louder of the two.
        const int peak = split ? (s == 0 ? left : right) : std::max(left, right);
        TSilenceWatch &watch = FSilence[size_t(s)];
        const QString station = s == 0 ? edEstacion1->text() : edEstacion2->text();
        switch (watch.Look(peak, now)) {
        case TSilenceWatch::TEvent::Began:
            LogLine(QStringLiteral("Silencio en %1 desde %2 (bajo %3 dBFS)")
                        .arg(station, watch.Since().toString(QStringLiteral("HH:mm:ss")))
                        .arg(int(watch.Threshold())));
            emit Silencio(station, watch.Since(), int(watch.Threshold()));
            ShowState();
            break;
        case TSilenceWatch::TEvent::Ended:
            LogLine(QStringLiteral("Volvió el audio en %1 tras %2 s de silencio")
                        .arg(station)
                        .arg(watch.LengthMs() / 1000));
            emit AudioVolvio(station, watch.Since(), watch.LengthMs());
            ShowState();
            break;
        case TSilenceWatch::TEvent::None:
            break;
        }
    }
}

void TfrmDeck1::WatchTrouble(const QDateTime &now) {
    QStringList stations{edEstacion1->text()};
    if (chkSeparar->isChecked())
        stations << edEstacion2->text();
    if (FGrabando && !FRecorder->Running()) {
        if (!FTroubleSince.isValid() || FTroubleSince > now)
            FTroubleSince = now;
        if (!FTroubleTold && FTroubleSince.secsTo(now) >= 60) {
            FTroubleTold = true;
            for (const QString &station : stations)
                emit Falla(station, FRecorder->Problem());
        }
        return;
    }
    FTroubleSince = {};
    if (FTroubleTold && FGrabando) {
        FTroubleTold = false;
        for (const QString &station : stations)
            emit GrabandoDeNuevo(station);
    } else if (!FGrabando) {
        FTroubleTold = false; // stopped by the operator or the hours: nothing to tell
    }
}
