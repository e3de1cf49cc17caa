// "Días a guardar": the deck's recordings are deleted once they are older than the days set.
#include "Deck1Frm.h"

#include "DeckRecorder.h"
#include "ProgramLog.h"
#include "Retention.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>

void TfrmDeck1::PurgeIfDue() {
    const QDateTime now = FClock.Now();
    // Also while the deck cannot record (a full disk above all): that is when room is needed.
    if (FPurging || !FGrabando)
        return;
    // Once an hour; a clock set back starts the hour again.
    if (FLastPurge.isValid() && FLastPurge <= now && FLastPurge.secsTo(now) < 3600)
        return;
    FLastPurge = now;
    const int days = edDiasGuardar->value();
    if (days <= 0)
        return;
    WaitForPurge();
    QStringList stations{edEstacion1->text()};
    if (chkSeparar->isChecked())
        stations << edEstacion2->text();
    QSet<QString> open;
    for (const QString &path : FRecorder->Engine().OpenPaths())
        open << QFileInfo(path).canonicalFilePath();
    FPurging = true;
    FPurge = std::thread([this, folder = edRuta->text(), stations, days, now, open] {
        const TRetentionPass pass = PurgeExpired(folder, stations, days, now, open);
        const QString line = pass.LogLine();
        // Back on the user-interface thread; a deck that is gone joined this thread first.
        QMetaObject::invokeMethod(
            this,
            [this, line, ahead = pass.ClockAhead, newest = pass.Newest] {
                FPurging = false;
                LogLine(QStringLiteral("Cabina %1: %2").arg(FNumero + 1).arg(line));
                if (ahead && !FClockAheadTold) {
                    // Once a run: the archive is safe by the rule above, the people are told.
                    FClockAheadTold = true;
                    LogLine(QStringLiteral("Cabina %1: la grabación más reciente es del %2; la "
                                           "hora del sistema (%3) está más de un día adelante: "
                                           "¿reloj adelantado?")
                                .arg(FNumero + 1)
                                .arg(newest.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                     FClock.Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
                    emit RelojAdelantado(newest);
                }
                emit PurgaTerminada(line);
            },
            Qt::QueuedConnection);
    });
}

void TfrmDeck1::WaitForPurge() {
    if (FPurge.joinable())
        FPurge.join();
}
