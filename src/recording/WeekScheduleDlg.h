#pragma once

#include "Schedule.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;

// "Horario semanal": a small grid of the week, a row a day (records or not, from, to), and
// whether the deck keeps one window for every day instead. User-interface thread.
class TWeekScheduleDlg : public QDialog {
    Q_OBJECT
public:
    // week: the deck's week, or nothing while it keeps its hours every day (daily: those).
    TWeekScheduleDlg(QWidget *parent, const std::optional<Schedule::TWeekSchedule> &week,
                     const Schedule::TWeekSchedule &daily);
    // What was chosen: nothing for the same hours every day.
    std::optional<Schedule::TWeekSchedule> Week() const;

    QCheckBox *chkSemana = nullptr;
    std::array<QCheckBox *, 7> chkGraba{};
    std::array<QComboBox *, 7> cmbDesde{};
    std::array<QComboBox *, 7> cmbHasta{};

private:
    void Refresh();
};
