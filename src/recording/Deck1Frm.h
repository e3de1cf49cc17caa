#pragma once

#include "StationBoard.h"

#include "AudioTypes.h"
#include "Clock.h"
#include "ConfirmCheckBox.h"
#include "LossAcknowledgements.h"
#include "RecordingFormat.h"
#include "Schedule.h"
#include "SilenceWatch.h"
#include "TroubleWatch.h"

#include <QComboBox>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;
class QPushButton;
class QTimer;
class QToolButton;
class TDeckRecorder;
class TLamp;
class TOrvLevel;
class TCoolPanel;

// A device list that reads the devices again each time it opens, so that a device (or a
// sound server) that appeared since the program started can be chosen.
class TDeviceComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
signals:
    void AboutToShowPopup();
};

// One recording deck: a capture device that records one station (mono or stereo) or two (left
// and right channel). This panel edits its settings and keeps them in its own settings file.
// Lives on the user-interface thread.
class TIniFile;

class TfrmDeck1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int CollapsedHeight = 125;
    static constexpr int ExpandedHeight = 390;
    static constexpr int Width = 472;

    // numero names the settings file (settingsFile, "Conf<numero>.ini"), read right here.
    // clock: where the deck reads the time (the system's unless a test hands in another).
    TfrmDeck1(QWidget *owner, int numero, QString settingsFile, const TClock *clock = nullptr);
    ~TfrmDeck1() override;

    int Numero() const { return FNumero; }
    bool DatosCompletos() const;
    void LlenaBitRates(bool stereo);
    void LeeINI();
    // A list's value from the settings: the stored value where there is one (typed values
    // included), else the stored position.
    static void SetListValue(QComboBox *list, const QString &value, int index);
    // The list's position, or for a typed value the position of the nearest one offered.
    static int NearestIndex(const QComboBox *list);
    void GuardaINI();
    void WriteSettings(TIniFile &ini);
    // The settings file's keys and values for the deck as it stands, in the file's order.
    QList<QPair<QString, QString>> SettingsValues() const;
    // Those of them that the log tells when they change, and the telling (after a save).
    QList<QPair<QString, QString>> LoggedSettings() const;
    void LogChangedSettings();
    // Reads the device list from the audio layer again, keeping the chosen device by name.
    void LlenaTarjetas();

    // Control check (every 500 ms): records inside the window of hours, stops outside it, and
    // while recording takes care of the files and of anything that went wrong.
    void TimerTimer();
    // Stops a recording deck, starts an idle one.
    void GrabaODetiene();
    // Level meters (every 66 ms).
    void tmrNivelTimer();
    TDeckRecorder *Recorder() const { return FRecorder.get(); }
    // The lamps, the time and the disk's hours shown again now, the disk read afresh.
    void RefreshHealth() {
        FLastDiskLook = {};
        ShowHealth();
    }
    // Wants to record and its capture has delivered nothing for a minute: the service's
    // watchdog is not fed for a program in that state.
    bool Stuck() const;
    // Seconds between two attempts of a deck that cannot record.
    static constexpr int RetrySeconds = 10;

    // Controls, named as the operator's manual names them.
    TCoolPanel *pnlArchivo = nullptr;
    TOrvLevel *LevelL = nullptr;
    TOrvLevel *LevelR = nullptr;
    QLabel *label1 = nullptr;
    QLabel *lblEst2 = nullptr;
    QLabel *lblEstacion1 = nullptr;
    QLabel *lblEstacion2 = nullptr;
    QLabel *JvLabel1 = nullptr;
    QLabel *lblArch2 = nullptr;
    QLabel *lblArchivo1 = nullptr;
    QLabel *lblArchivo2 = nullptr;
    // Health at a glance: a lamp per station (green recording, red wanting to record and not
    // able to, grey off), the time into the current file, and the hours of recording that the
    // folder's disk still holds at this deck's rate.
    TLamp *lampEstacion1 = nullptr;
    TLamp *lampEstacion2 = nullptr;
    QLabel *lblTiempo = nullptr;
    QLabel *lblDisco = nullptr;
    TConfirmCheckBox *chkDesactivar = nullptr;
    QPushButton *btnConfig = nullptr;
    TCoolPanel *pnlConfig = nullptr;
    QCheckBox *chkSeparar = nullptr;
    QCheckBox *chkEstereo = nullptr;
    QLabel *JvLabel7 = nullptr;
    QLabel *lblConfEstacion2 = nullptr;
    QLineEdit *edEstacion1 = nullptr;
    QLineEdit *edEstacion2 = nullptr;
    QComboBox *cmbInicio = nullptr;
    QComboBox *cmbFin = nullptr;
    TDeviceComboBox *cmbTarjetas = nullptr;
    QComboBox *cmbEntradas = nullptr;
    QComboBox *cmbMuestreos = nullptr;
    QComboBox *cmbBitsSeg = nullptr;
    QComboBox *cmbFormato = nullptr;
    QLineEdit *edRuta = nullptr;
    QToolButton *btnRuta = nullptr;
    QPushButton *btnSemana = nullptr; // "Horario semanal…"
    QComboBox *cmbDuracion = nullptr;
    QSpinBox *edDiasGuardar = nullptr; // 0: keep everything
    QSpinBox *edSilencioDB = nullptr;  // dead-air threshold, dBFS
    QSpinBox *edSilencioSeg = nullptr; // dead-air seconds, 0: no alarm
    QTimer *tmrNivel = nullptr;
    QTimer *Timer = nullptr;
    QTimer *Reloj = nullptr; // rotation clock: the files that the capture ended and began

    // Recording state (the engine's).
    HRECORD FCanalGrabacion = 0;
    // Asked before the operator's "Desactivar" stops a deck that records (question: what it
    // stops); false keeps it recording. Without it, a plain question is asked.
    std::function<bool(const QString &question)> ConfirmStop;
    // What the deck does now, for the service's status: its stations ("XH111" or "XH1 y XH2";
    // empty for a deck without one), whether they record, and what is wrong when they do not
    // ("desactivada", "fuera del horario", the recorder's problem…).
    QString StationsText() const;
    bool RecordsNow() const;
    QString StateText() const;
    // Its stations' states, for readers on other threads (see TStationBoard).
    QList<TStationState> StationStates() const;
    // "Desactivar" as the operator left it, kept across restarts.
    bool DisabledByOperator() const { return FDesactivado; }

    HENCODE FEncoder1 = 0;
    HENCODE FEncoder2 = 0;
    bool FGrabando = false;

signals:
    // The deck grew (+265) or shrank (-265): the main window follows.
    void AlturaCambiada(int delta);
    // A typed value was refused; the text tells the operator why.
    void Rechazado(const QString &message);
    // A pass of "Días a guardar" ended; line is what it wrote to the log.
    void PurgaTerminada(const QString &line);
    // A pass found the system's clock more than a day ahead of the newest closed recording.
    void RelojAdelantado(const QDateTime &newest);
    // Dead air on a station since that moment (the first quiet look), under the threshold.
    void Silencio(const QString &station, const QDateTime &since, int thresholdDb);
    // Sound is back on a station after a silence of that length.
    void AudioVolvio(const QString &station, const QDateTime &since, qint64 lengthMs);
    // The deck has wanted to record and could not for a minute (problem: why); and it records
    // again after such a failure.
    void Falla(const QString &station, const QString &problem);
    void GrabandoDeNuevo(const QString &station);
    // A slow disk made the deck lose that much audio (one run of loss, told once it ends).
    void AudioPerdido(const QString &station, qint64 lostMs);
    // A run of lost audio has ended: where it lay, for the day's bar.
    void AudioPerdidoEntre(const QString &station, const QDateTime &from, const QDateTime &to);

protected:
    void showEvent(QShowEvent *event) override;
    // A click on the problem text: the operator has seen the loss it tells.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormClose();
    void CreateControls();
    void cmbTarjetasChange();
    void cmbEntradasChange();
    void cmbMuestreosChange();
    void chkSepararClick();
    void chkEstereoClick();
    void chkDesactivarClick();
    // Asks before the operator's "Desactivar" stops the recording.
    bool ConfirmDisable(bool checking);
    // Each recording is sealed once complete, with the station's key.
    void SealRecordings();
    void btnConfigClick();
    void btnRutaClick();
    // Typed values: refused with a message when they cannot be used.
    void CheckStationName(QLineEdit *edit, QLabel *label, QString &accepted);
    void CheckTypedList(QComboBox *list, QString &accepted, const QString &error);
    void CheckTypedDevice(QComboBox *list, QString &accepted);
    void CheckFolder();
    void Refuse(QWidget *where, const QString &message);
    QStringList OfferedBitRates() const;
    // What the deck records into, as its panel says.
    TRecordingFormat Formato() const;
    // The deck's windows of hours: the week's when it has one, else its hours every day.
    Schedule::TWeekSchedule Horario() const;
    std::optional<Schedule::TWeekSchedule> FSemana;
    void btnSemanaClick();
    void ShowWeek();
    void Start();
    void Stop();
    // The device list's stand-in for a device that is not there now.
    bool IsPlaceholder(int index) const;
    // Chooses the device the settings name, or a stand-in for it.
    void SelectDevice();
    // The station folders this deck writes, as StationClaims knows them.
    QStringList StationKeys() const;
    void Incomplete();
    void RelojAlarm();
    void ShowState();
    // What an idle deck shows where the file's name would be: why it does not record and,
    // outside its hours, when it records next.
    void ShowIdle(const QDateTime &now);
    QString IdleText(const QDateTime &now) const;
    // The lamps, the time into the file and the disk; the problem text in red.
    void ShowHealth();
    void ShowFileText(QLabel *label, const QString &text, bool problem);
    // Audio lost to a slow disk: shown until the operator clicks it away, logged and told once
    // a run of loss ends (nothing more lost for five seconds).
    void WatchLoss(const QDateTime &now);
    QString LossText() const;
    // "Días a guardar": a pass when the deck starts recording and every hour after, on a
    // thread of its own.
    void PurgeIfDue();
    void WaitForPurge();
    // Dead air: the watches follow the capture's level at each look of the meters.
    void ConfigureSilence();
    void WatchSilence(DWORD level);
    // A silence under way is kept in the settings file (invalid since: none), across restarts.
    void RememberSilence(int station, const QDateTime &since);
    QString SilenceText(int station) const;
    // A minute of wanting to record and not recording is told once, and so is the recovery.
    void WatchTrouble(const QDateTime &now);

    const int FNumero;
    const TClock &FClock;
    std::unique_ptr<TDeckRecorder> FRecorder;
    QDateTime FLastAttempt;
    const QString FSettingsFile;
    // The logged settings as last read or saved.
    QHash<QString, QString> FSavedSettings;
    bool FClosed = false;
    qint64 FDiskSeconds = -1;    // what the disk holds at the decks' rate; -1: not known
    bool FDesactivado = false;   // the operator's "Desactivar", stored as "Desactivado"
    QString FIncompleto;         // what the last check found missing; empty once it records
    bool FSinConfigurar = false; // and nothing of it had been set (no station, no folder)
    bool FSwitchedOn = false;    // the check under way follows "Desactivar" being cleared
    bool FShown = false;
    // The last accepted text of each field the operator can type into.
    // The device the settings choose: its server name, its stored position and input, and
    // whether the settings named one at all.
    QByteArray FDispositivoNombre;
    int FDispositivoPos = 0;
    int FEntradaPos = 0;
    bool FRecordarDispositivo = false;
    QString FEstacion1, FEstacion2, FRuta, FTarjeta, FEntrada, FMuestreo, FBitsSeg, FDuracion;
    std::array<TSilenceWatch, 2> FSilence;
    TTroubleWatch FTrouble; // wanting to record and not recording
    std::thread FPurge;
    bool FPurging = false;
    QDateTime FLastPurge;
    bool FClockAheadTold = false;
    std::int64_t FLossSeenMs = 0;   // the recorder's count at the last look
    std::int64_t FLossRunMs = 0;    // the run of loss under way
    QDateTime FLossRunStart;        // when it began
    QDateTime FLossRunFrom;         // the air it took first
    bool FLossRunTold = false;      // told while it lasted
    std::int64_t FLossUnseenMs = 0; // the warning, until clicked away or an hour old
    QDateTime FLossLast;            // when the count last grew
    // Marked as seen from the page or by `guardavoz --visto`: each station's count of marks at
    // the last look, under the name it had then.
    TLossAcknowledgements FLossMarks;
    std::array<QPair<QString, qint64>, 2> FLossMarksSeen;
    bool MarkedSeen();
    // Audio is being lost now: a failure. Once the run has ended it is a warning.
    bool LosingAudio() const { return FLossRunMs > 0; }
    void TellLoss(bool ended);
    QDateTime FLastDiskLook;          // the disk's free space is read every half minute
    std::int64_t FBytesPerSecond = 0; // what the deck writes, all its files together
};
