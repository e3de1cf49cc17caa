// What a deck tells beyond its own window: dead air on a station (each station's level, as the
// capture measures it), and a deck that cannot record.
#include "Deck1Frm.h"

#include "DeckRecorder.h"
#include "IniFile.h"
#include "ProgramLog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeZone>

#include <algorithm>

namespace {

QString SilenceKey(int station) {
    return QStringLiteral("SilencioDesde%1").arg(station + 1);
}

} // namespace

void TfrmDeck1::ConfigureSilence() {
    const TIniFile ini(FSettingsFile);
    for (int s = 0; s < 2; ++s) {
        TSilenceWatch &watch = FSilence[size_t(s)];
        watch.Configure(edSilencioDB->value(), edSilencioSeg->value());
        // A silence that was on the air when the program last closed goes on until sound is
        // back: "Volvió el audio" then tells its whole length.
        // Stored in UTC; told in the deck's own time, as a silence begun in this run is.
        const QDateTime now = FClock.Now();
        const QDateTime since =
            QDateTime::fromString(ini.ReadString(QStringLiteral("CONFIG"), SilenceKey(s), {}),
                                  Qt::ISODateWithMs)
                .toTimeZone(now.timeZone());
        if (since.isValid() && since <= now)
            watch.Resume(since);
    }
}

void TfrmDeck1::RememberSilence(int station, const QDateTime &since) {
    const QString value = since.isValid() ? since.toUTC().toString(Qt::ISODateWithMs) : QString();
    try {
        TIniFile ini(FSettingsFile);
        if (ini.ReadString(QStringLiteral("CONFIG"), SilenceKey(station), {}) != value)
            ini.WriteString(QStringLiteral("CONFIG"), SilenceKey(station), value);
    } catch (const std::exception &error) {
        LogLine(
            QStringLiteral("Cabina %1: %2").arg(FNumero + 1).arg(QString::fromUtf8(error.what())));
    }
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
            RememberSilence(s, watch.Since());
            emit Silencio(station, watch.Since(), int(watch.Threshold()));
            ShowState();
            break;
        case TSilenceWatch::TEvent::Ended:
            LogLine(QStringLiteral("Volvió el audio en %1 tras %2 s de silencio")
                        .arg(station)
                        .arg(watch.LengthMs() / 1000));
            RememberSilence(s, {});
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
    if (!FGrabando) {
        FTrouble.Reset(); // stopped by the operator or the hours: nothing to tell
        return;
    }
    switch (FTrouble.Look(!FRecorder->Recording(), now)) {
    case TTroubleWatch::TEvent::Failed:
        for (const QString &station : stations)
            emit Falla(station, FRecorder->Problem());
        break;
    case TTroubleWatch::TEvent::Recovered:
        for (const QString &station : stations)
            emit GrabandoDeNuevo(station);
        break;
    case TTroubleWatch::TEvent::None:
        break;
    }
}
