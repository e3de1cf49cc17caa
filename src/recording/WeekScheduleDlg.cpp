/*
 * Lets the operator edit a week of recording windows, or choose the same hours for every day. The
 * constructor fills one row of controls per day from the week given, or from the daily hours when
 * there is none, and Refresh greys out what does not apply. The controls themselves hold the
 * state: Week reads them back into a schedule, whichever way the dialog was closed, so the caller
 * has to check that it was accepted.
 */
#include "WeekScheduleDlg.h"

#include "DeckRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TWeekScheduleDlg::TWeekScheduleDlg(QWidget *parent,
                                   const std::optional<Schedule::TWeekSchedule> &week,
                                   const Schedule::TWeekSchedule &daily)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmHorarioSemanal"));
    setWindowTitle(QStringLiteral("Horario semanal"));
    auto *layout = new QVBoxLayout(this);
    chkSemana = new QCheckBox(QStringLiteral("Un horario para cada día de la semana"), this);
    chkSemana->setObjectName(QStringLiteral("chkSemana"));
    // Set before its signal is connected, so Refresh cannot run while the rows below are still
    // null.
    chkSemana->setChecked(week.has_value());
    layout->addWidget(chkSemana);
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Graba"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Desde"), this), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Hasta"), this), 0, 3);
    static const char *const days[7] = {"Lunes",   "Martes", "Miércoles", "Jueves",
                                        "Viernes", "Sábado", "Domingo"};
    // Without a week of its own, the grid starts from the daily hours, so ticking the box gives
    // the operator a filled week to change.
    const Schedule::TWeekSchedule shown = week ? *week : daily;
    for (int d = 0; d < 7; ++d) {
        const Schedule::TDayWindow &day = shown.Days[size_t(d)];
        // The names are plain UTF-8 bytes, and the accents of Miércoles and Sábado need this
        // conversion.
        grid->addWidget(new QLabel(QString::fromUtf8(days[d]), this), d + 1, 0);
        chkGraba[size_t(d)] = new QCheckBox(this);
        chkGraba[size_t(d)]->setChecked(day.Records);
        cmbDesde[size_t(d)] = new QComboBox(this);
        cmbDesde[size_t(d)]->addItems(DeckRules::StartHours());
        // The index is used as the hour, here and in Week, so the lists must hold hour n at
        // position n, from 0 to 23.
        cmbDesde[size_t(d)]->setCurrentIndex(day.Start);
        cmbHasta[size_t(d)] = new QComboBox(this);
        cmbHasta[size_t(d)]->addItems(DeckRules::EndHours());
        cmbHasta[size_t(d)]->setCurrentIndex(day.End);
        grid->addWidget(chkGraba[size_t(d)], d + 1, 1);
        grid->addWidget(cmbDesde[size_t(d)], d + 1, 2);
        grid->addWidget(cmbHasta[size_t(d)], d + 1, 3);
        connect(chkGraba[size_t(d)], &QCheckBox::toggled, this, &TWeekScheduleDlg::Refresh);
    }
    layout->addLayout(grid);
    auto *note = new QLabel(QStringLiteral("Un horario que pasa de la medianoche pertenece al día "
                                           "en que empieza."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Connected once all seven rows exist, because Refresh touches every one of them.
    connect(chkSemana, &QCheckBox::toggled, this, &TWeekScheduleDlg::Refresh);
    // The boxes were set before their signals were connected, so the first enabling has to be done
    // by hand.
    Refresh();
}

void TWeekScheduleDlg::Refresh() {
    const bool weekly = chkSemana->isChecked();
    for (size_t d = 0; d < 7; ++d) {
        chkGraba[d]->setEnabled(weekly);
        // Hours can be changed only when the week is on and that day records. Disabling keeps the
        // chosen values, so they come back when the box is ticked again.
        cmbDesde[d]->setEnabled(weekly && chkGraba[d]->isChecked());
        cmbHasta[d]->setEnabled(weekly && chkGraba[d]->isChecked());
    }
}

std::optional<Schedule::TWeekSchedule> TWeekScheduleDlg::Week() const {
    if (!chkSemana->isChecked())
        return std::nullopt;
    Schedule::TWeekSchedule week;
    // A day that does not record still carries the hours its lists show.
    for (size_t d = 0; d < 7; ++d)
        week.Days[d] = {chkGraba[d]->isChecked(), cmbDesde[d]->currentIndex(),
                        cmbHasta[d]->currentIndex()};
    return week;
}
