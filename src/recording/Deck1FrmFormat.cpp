// The deck's format, bit rates and hours (the day's or the week's). On the user-interface
// thread.
#include "Deck1Frm.h"

#include "DeckRules.h"
#include "WeekScheduleDlg.h"

#include <QPushButton>

#include <cstdlib>

void TfrmDeck1::cmbMuestreosChange() {
    if (!cmbMuestreos->currentText().isEmpty())
        LlenaBitRates(chkEstereo->isChecked());
}

QStringList TfrmDeck1::OfferedBitRates() const {
    QStringList offered;
    int rate = 0;
    if (!DeckRules::ParseWholeNumber(cmbMuestreos->currentText(), rate))
        return offered;
    const DWORD channels = chkEstereo->isChecked() ? 2 : 1;
    if (const DWORD *rates = RecordingFormatRates(Formato(), DWORD(rate), channels))
        for (; *rates; ++rates)
            offered << QString::number(*rates);
    return offered;
}

TRecordingFormat TfrmDeck1::Formato() const {
    return RecordingFormatFromKey(cmbFormato->currentData().toString().toStdString())
        .value_or(TRecordingFormat::Wma);
}

Schedule::TWeekSchedule TfrmDeck1::Horario() const {
    return FSemana
               ? *FSemana
               : Schedule::TWeekSchedule::Daily(cmbInicio->currentIndex(), cmbFin->currentIndex());
}

void TfrmDeck1::ShowWeek() {
    // The day's hours stand aside while a week's windows rule.
    cmbInicio->setEnabled(!FSemana);
    cmbFin->setEnabled(!FSemana);
    const QString tip = FSemana ? QStringLiteral("Horario semanal: %1 (de lunes a domingo)")
                                      .arg(Schedule::FormatWeek(*FSemana))
                                : QStringLiteral("Las mismas horas todos los días");
    btnSemana->setToolTip(tip);
    btnSemana->setText(FSemana ? QStringLiteral("Horario semanal ✓")
                               : QStringLiteral("Horario semanal…"));
}

void TfrmDeck1::btnSemanaClick() {
    TWeekScheduleDlg dialog(
        this, FSemana,
        Schedule::TWeekSchedule::Daily(cmbInicio->currentIndex(), cmbFin->currentIndex()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    FSemana = dialog.Week();
    ShowWeek();
}

void TfrmDeck1::LlenaBitRates(bool stereo) {
    // The bit rate chosen stays while it is offered; otherwise the nearest one offered.
    int chosen = 0;
    bool had = DeckRules::ParseWholeNumber(cmbBitsSeg->currentText(), chosen);
    cmbBitsSeg->clear();
    // Lossless has no bit rate to choose.
    const bool lossless = IsLossless(Formato());
    cmbBitsSeg->setEnabled(!lossless);
    int rate = 0;
    if (lossless)
        cmbBitsSeg->addItem(QStringLiteral("sin pérdida"));
    else if (DeckRules::ParseWholeNumber(cmbMuestreos->currentText(), rate))
        if (const DWORD *rates =
                RecordingFormatRates(Formato(), DWORD(rate), DWORD(stereo ? 2 : 1)))
            for (; *rates; ++rates)
                cmbBitsSeg->addItem(QString::number(*rates));
    int best = cmbBitsSeg->count() > 0 ? 0 : -1;
    // None chosen yet: 64 kb/s a channel, enough for speech and music on a logger, at a fifth
    // of the disk the highest rate takes.
    if (!had) {
        had = true;
        chosen = DeckRules::DefaultBitRatePerChannel * (stereo ? 2 : 1);
    }
    if (had) {
        for (int i = 0; i < cmbBitsSeg->count(); ++i)
            if (std::abs(cmbBitsSeg->itemText(i).toInt() - chosen) <
                std::abs(cmbBitsSeg->itemText(best).toInt() - chosen))
                best = i;
    }
    cmbBitsSeg->setCurrentIndex(best);
    FBitsSeg = cmbBitsSeg->currentText();
}
