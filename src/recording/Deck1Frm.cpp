#include "Deck1Frm.h"

#include "AudioLib.h"
#include "ConfirmCheckBox.h"
#include "CoolPanel.h"
#include "DeckRecorder.h"
#include "DeckRules.h"
#include "DeckSettingsCommand.h"
#include "DiskShare.h"
#include "IniFile.h"
#include "Lamp.h"
#include "MessageBoxes.h"
#include "OrvLevel.h"
#include "ProgramLog.h"
#include "RecordingSpan.h"
#include "Sealer.h"
#include "SigningKey.h"
#include "StationClaims.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>

namespace {

const char kSection[] = "CONFIG";

} // namespace

void TDeviceComboBox::showPopup() {
    emit AboutToShowPopup();
    QComboBox::showPopup();
}

TfrmDeck1::TfrmDeck1(QWidget *owner, int numero, QString settingsFile, const TClock *clock)
    : QWidget(owner), FNumero(numero), FClock(clock ? *clock : SystemClock()),
      FRecorder(std::make_unique<TDeckRecorder>(FClock)), FSettingsFile(std::move(settingsFile)),
      FLossMarks(TLossAcknowledgements::File(QFileInfo(FSettingsFile).absolutePath())) {
    setObjectName(QStringLiteral("frmDeck%1").arg(numero));
    SealRecordings();
    CreateControls();
    FormCreate();
}

void TfrmDeck1::SealRecordings() {
    // The station's key, beside the settings: made at the first start.
    std::shared_ptr<const TSigningKey> key;
    try {
        key = std::make_shared<const TSigningKey>(
            TSigningKey::LoadOrMake(QFileInfo(FSettingsFile).absolutePath()));
    } catch (const std::exception &e) {
        LogLine(QStringLiteral("Cabina %1: las grabaciones no se sellarán: %2")
                    .arg(FNumero + 1)
                    .arg(QString::fromUtf8(e.what())));
        return;
    }
    auto sealer = std::make_shared<TSealer>(std::move(key));
    FRecorder->OnCompleted([sealer](const QString &path, std::int64_t firstMs, std::int64_t samples,
                                    const QString &note) {
        sealer->Seal(path,
                     samples > 0 ? QString::fromStdString(FormatRecordingSpan(firstMs, samples))
                                 : QStringLiteral("sin marca de tiempo"),
                     note);
    });
}

TfrmDeck1::~TfrmDeck1() {
    WaitForPurge();
    // Normally closed already (the main window closes its decks); a destructor must not throw.
    try {
        FormClose();
    } catch (const std::exception &e) {
        qWarning("%s", e.what());
    }
    DiskShare::Remove(this);
}

void TfrmDeck1::FormCreate() {
    setFixedHeight(CollapsedHeight);
    FGrabando = false;
    pnlConfig->setEnabled(false);
    cmbInicio->clear();
    cmbFin->clear();
    cmbInicio->addItems(DeckRules::StartHours());
    cmbFin->addItems(DeckRules::EndHours());
    cmbMuestreos->addItems(DeckRules::SampleRates);
    cmbDuracion->addItems(DeckRules::FileLengths);
    LlenaTarjetas();
    LeeINI();
    tmrNivel->start();
    Timer->start();
    // Longer capture fragments than a screen's meters want: no one sees the labels between the
    // checks, which show the state as well.
    if (RecordGetFragmentMs() <= 200)
        Reloj->start();
    chkDesactivar->Confirm = [this](bool checking) { return ConfirmDisable(checking); };
    // Disabled by the operator before the program last closed: it stays so.
    if (FDesactivado) {
        LogLine(QStringLiteral("Cabina %1: desactivada, como quedó al cerrar").arg(FNumero + 1));
        chkDesactivar->setChecked(true);
    }
}

void TfrmDeck1::chkSepararClick() {
    const bool split = chkSeparar->isChecked();
    for (QWidget *w :
         std::initializer_list<QWidget *>{edEstacion2, lblConfEstacion2, lblEst2, lblArch2,
                                          lblEstacion2, lblArchivo2, lampEstacion2})
        w->setVisible(split);
    if (split) {
        chkEstereo->setChecked(false);
        chkEstereo->setEnabled(false);
        LlenaBitRates(false);
    } else {
        chkEstereo->setEnabled(true);
    }
}

void TfrmDeck1::chkEstereoClick() {
    LlenaBitRates(chkEstereo->isChecked());
}

bool TfrmDeck1::ConfirmDisable(bool checking) {
    if (!checking || !FGrabando)
        return true;
    const QStringList stations = chkSeparar->isChecked()
                                     ? QStringList{edEstacion1->text(), edEstacion2->text()}
                                     : QStringList{edEstacion1->text()};
    const QString question =
        QStringLiteral("¿Detener la grabación de %1?").arg(stations.join(QStringLiteral(" y ")));
    const bool yes = ConfirmStop ? ConfirmStop(question)
                                 : AskYesNo(this, question, QStringLiteral("Sí, detener"));
    if (!yes)
        LogLine(
            QStringLiteral("Cabina %1: Desactivar: el operador sigue grabando").arg(FNumero + 1));
    return yes;
}

void TfrmDeck1::chkDesactivarClick() {
    // Only the operator's click is the operator's: the program disables an incomplete deck by
    // itself, and says why in its own words.
    if (chkDesactivar->TakeByOperator()) {
        LogLine(QStringLiteral("Cabina %1: Desactivar %2")
                    .arg(FNumero + 1)
                    .arg(chkDesactivar->isChecked() ? QStringLiteral("marcado")
                                                    : QStringLiteral("desmarcado")));
        FDesactivado = chkDesactivar->isChecked();
        // Kept at once, so that a crash or a power cut does not forget it either.
        try {
            TIniFile(FSettingsFile)
                .WriteBool(kSection, QStringLiteral("Desactivado"), FDesactivado);
        } catch (const std::exception &error) {
            LogLine(QStringLiteral("Cabina %1: no se pudo guardar Desactivar: %2")
                        .arg(FNumero + 1)
                        .arg(QString::fromUtf8(error.what())));
        }
    }
    if (chkDesactivar->isChecked()) {
        Timer->stop();
        pnlConfig->setEnabled(true);
        if (FGrabando)
            GrabaODetiene();
        ShowIdle(FClock.Now());
    } else {
        pnlConfig->setEnabled(false);
        Timer->start();
        FSwitchedOn = true;
        TimerTimer();
        FSwitchedOn = false;
    }
}

void TfrmDeck1::btnConfigClick() {
    if (height() == CollapsedHeight) {
        setFixedHeight(ExpandedHeight);
        pnlArchivo->setFixedHeight(ExpandedHeight);
        emit AlturaCambiada(ExpandedHeight - CollapsedHeight);
    } else {
        setFixedHeight(CollapsedHeight);
        pnlArchivo->setFixedHeight(CollapsedHeight);
        emit AlturaCambiada(CollapsedHeight - ExpandedHeight);
        GuardaINI();
    }
}

void TfrmDeck1::btnRutaClick() {
    const QString start = edRuta->text().isEmpty() ? QStringLiteral("/") : edRuta->text();
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Seleccione la ruta"), start);
    if (folder.isEmpty())
        return;
    edRuta->setText(folder);
    CheckFolder();
}

void TfrmDeck1::Refuse(QWidget *where, const QString &message) {
    emit Rechazado(message);
    QToolTip::showText(where->mapToGlobal(QPoint(0, where->height())), message, where);
}

void TfrmDeck1::CheckStationName(QLineEdit *edit, QLabel *label, QString &accepted) {
    const QString error = DeckRules::StationNameError(edit->text());
    if (error.isEmpty()) {
        accepted = edit->text();
        return;
    }
    const int cursor = std::max(0, edit->cursorPosition() - 1);
    edit->setText(accepted);
    label->setText(accepted);
    edit->setCursorPosition(std::min(cursor, int(accepted.size())));
    Refuse(edit, error);
}

void TfrmDeck1::CheckFolder() {
    const QString error = DeckRules::FolderError(edRuta->text());
    if (error.isEmpty()) {
        FRuta = edRuta->text();
        return;
    }
    edRuta->setText(FRuta);
    Refuse(edRuta, error);
}

void TfrmDeck1::CheckTypedList(QComboBox *list, QString &accepted, const QString &error) {
    const QString text = list->currentText().trimmed();
    if (text == accepted)
        return;
    if (!error.isEmpty()) {
        const int index = list->findText(accepted);
        list->setCurrentIndex(index);
        if (index < 0)
            list->setEditText(accepted);
        Refuse(list, error);
        return;
    }
    const int index = list->findText(text);
    list->setCurrentIndex(index);
    if (index < 0)
        list->setEditText(text);
    accepted = text;
    if (list == cmbMuestreos || list == cmbDuracion)
        cmbMuestreosChange();
}

bool TfrmDeck1::DatosCompletos() const {
    if (chkSeparar->isChecked() && edEstacion2->text().isEmpty())
        return false;
    // Two stations of the same name would write the same files.
    if (chkSeparar->isChecked() &&
        edEstacion1->text().compare(edEstacion2->text(), Qt::CaseInsensitive) == 0)
        return false;
    if (edEstacion1->text().isEmpty() || edRuta->text().isEmpty() ||
        cmbTarjetas->currentText().isEmpty() || cmbMuestreos->currentText().isEmpty() ||
        cmbBitsSeg->currentText().isEmpty())
        return false;
    // A name or folder that the operator could not have typed (a hand-edited settings file)
    // never reaches a path.
    if (!DeckRules::StationNameError(edEstacion1->text()).isEmpty() ||
        (chkSeparar->isChecked() && !DeckRules::StationNameError(edEstacion2->text()).isEmpty()) ||
        !DeckRules::FolderError(edRuta->text()).isEmpty())
        return false;
    return true;
}

void TfrmDeck1::LeeINI() {
    const TIniFile ini(FSettingsFile);
    // 1. Split option; the box starts ticked, so a stored "no" unticks it (and hides
    // station 2).
    chkSeparar->setChecked(ini.ReadBool(kSection, "Separar", false));
    if (chkSeparar->isChecked())
        chkEstereo->setEnabled(false);
    // 2, 3. Names and folder.
    edEstacion1->setText(ini.ReadString(kSection, "Estación1", {}));
    lblEstacion1->setText(edEstacion1->text());
    edEstacion2->setText(ini.ReadString(kSection, "Estación2", {}));
    lblEstacion2->setText(edEstacion2->text());
    edRuta->setText(ini.ReadString(kSection, "Ruta", {}));
    // 4, 5. Device (which refills the inputs), then input. The device is found by its server
    // name where one is stored, so that a list that shifted still gives the same device.
    FDispositivoPos = ini.ReadInteger(kSection, "Dispositivo", 0);
    FDispositivoNombre = ini.ReadString(kSection, "DispositivoNombre", {}).toUtf8();
    FEntradaPos = ini.ReadInteger(kSection, "Entrada", 0);
    // A stored -1 is a deck that never had a device: nothing to wait for.
    FRecordarDispositivo = (ini.ValueExists(kSection, "Dispositivo") && FDispositivoPos >= 0) ||
                           !FDispositivoNombre.isEmpty();
    SelectDevice();
    cmbTarjetasChange();
    if (!IsPlaceholder(cmbTarjetas->currentIndex()))
        cmbEntradas->setCurrentIndex(FEntradaPos);
    // The format first: it tells the bit rates offered. An unknown one records as before.
    const QString format = ini.ReadString(kSection, "Formato", QStringLiteral("WMA")).trimmed();
    const auto known = RecordingFormatFromKey(format.toStdString());
    if (!known)
        LogLine(QStringLiteral("Cabina %1: Formato=%2 no se conoce; se graba en WMA")
                    .arg(FNumero + 1)
                    .arg(format));
    cmbFormato->setCurrentIndex(cmbFormato->findData(
        QLatin1String(RecordingFormatKey(known.value_or(TRecordingFormat::Wma)))));
    // 6, 7. Sample rate (which refills the bit rates), then bit rate.
    SetListValue(cmbMuestreos, ini.ReadString(kSection, "MuestreoHz", {}),
                 ini.ReadInteger(kSection, "Muestreo", 0));
    cmbMuestreosChange();
    // 8. Stereo: ticking it refills the bit rates for two channels; then the bit rate, from the
    // list that it was chosen from.
    chkEstereo->setChecked(ini.ReadBool(kSection, "Estereo", false));
    // A deck that never chose one keeps the list's default (64 kb/s a channel).
    if (ini.ValueExists(kSection, "BitsSegundo") || ini.ValueExists(kSection, "BitRate"))
        SetListValue(cmbBitsSeg, ini.ReadString(kSection, "BitsSegundo", {}),
                     ini.ReadInteger(kSection, "BitRate", 0));
    // 9. Hours and file length.
    cmbInicio->setCurrentIndex(ini.ReadInteger(kSection, "Inicio", 0));
    cmbFin->setCurrentIndex(ini.ReadInteger(kSection, "Fin", 23));
    // A week that does not read as one leaves the day's hours for every day, and says so.
    FSemana.reset();
    const QString week = ini.ReadString(kSection, "Semana", {}).trimmed();
    if (!week.isEmpty()) {
        QString why;
        FSemana = Schedule::ParseWeek(week, &why);
        if (!FSemana)
            LogLine(QStringLiteral("Cabina %1: Semana=%2: %3 Se usan Inicio y Fin todos los días")
                        .arg(FNumero + 1)
                        .arg(week, why));
    }
    ShowWeek();
    SetListValue(cmbDuracion, ini.ReadString(kSection, "MinutosArchivo", {}),
                 ini.ReadInteger(kSection, "Min/Hora", 4));
    // A hand-edited length out of range (below zero too) takes the nearest one allowed.
    int minutes = 0;
    const QString storedLength = ini.ReadString(kSection, "MinutosArchivo", {}).trimmed();
    if ((TIniFile::ParseInteger(storedLength, minutes) ||
         DeckRules::ParseWholeNumber(cmbDuracion->currentText(), minutes)) &&
        !DeckRules::FileLengthError(QString::number(minutes)).isEmpty()) {
        const int allowed = std::clamp(minutes, DeckRules::MinFileLength, DeckRules::MaxFileLength);
        SetListValue(cmbDuracion, QString::number(allowed), -1);
        LogLine(QStringLiteral("Cabina %1: MinutosArchivo=%2 fuera de %3 a %4; se usa %5")
                    .arg(FNumero + 1)
                    .arg(minutes)
                    .arg(DeckRules::MinFileLength)
                    .arg(DeckRules::MaxFileLength)
                    .arg(allowed));
    }
    FDesactivado = ini.ReadBool(kSection, "Desactivado", false);
    // A value out of range (a hand-edited file) keeps everything: it never deletes it all.
    const int days = ini.ReadInteger(kSection, "DiasGuardar", 0);
    edDiasGuardar->setValue(days >= 0 && days <= 3650 ? days : 0);
    // The dead-air alarm: a threshold or a length that is no such thing leaves it off.
    int silenceDb = -50, silenceSeconds = 0;
    const bool dbOk =
        TIniFile::ParseInteger(ini.ReadString(kSection, "SilencioDB", "-50"), silenceDb) &&
        silenceDb >= -90 && silenceDb <= 0;
    const bool secondsOk =
        TIniFile::ParseInteger(ini.ReadString(kSection, "SilencioSeg", "0"), silenceSeconds) &&
        silenceSeconds >= 0 && silenceSeconds <= 3600;
    edSilencioDB->setValue(dbOk ? silenceDb : -50);
    edSilencioSeg->setValue(dbOk && secondsOk ? silenceSeconds : 0);

    FEstacion1 = edEstacion1->text();
    FEstacion2 = edEstacion2->text();
    FRuta = edRuta->text();
    FTarjeta = cmbTarjetas->currentText();
    FEntrada = cmbEntradas->currentText();
    FMuestreo = cmbMuestreos->currentText();
    FBitsSeg = cmbBitsSeg->currentText();
    FDuracion = cmbDuracion->currentText();
    // The deck as read: what the next save's changes are told against.
    FSavedSettings.clear();
    for (const auto &[key, value] : LoggedSettings())
        FSavedSettings.insert(key, value);
}

void TfrmDeck1::SetListValue(QComboBox *list, const QString &value, int index) {
    int number = 0;
    if (DeckRules::ParseWholeNumber(value, number)) {
        const int at = list->findText(QString::number(number));
        list->setCurrentIndex(at);
        if (at < 0)
            list->setEditText(QString::number(number));
        return;
    }
    list->setCurrentIndex(index);
}

int TfrmDeck1::NearestIndex(const QComboBox *list) {
    int value = 0;
    if (list->currentIndex() >= 0 || list->count() == 0 ||
        !DeckRules::ParseWholeNumber(list->currentText(), value))
        return list->currentIndex();
    int best = 0;
    for (int i = 1; i < list->count(); ++i)
        if (std::abs(list->itemText(i).toInt() - value) <
            std::abs(list->itemText(best).toInt() - value))
            best = i;
    return best;
}

void TfrmDeck1::TimerTimer() {
    const QDateTime now = FClock.Now();
    const bool inside = Schedule::InWindow(now, Horario());
    if (inside != FGrabando) {
        GrabaODetiene();
        return;
    }
    if (!FGrabando) {
        ShowIdle(now);
        return;
    }
    FRecorder->Poll();
    if (FRecorder->WindowEnded()) {
        GrabaODetiene(); // the last file ended at the window's end: nothing more to record
        return;
    }
    // A deck that should record but cannot tries again by itself.
    if (!FRecorder->Running() && (!FLastAttempt.isValid() ||
                                  FLastAttempt.secsTo(now) >= RetrySeconds || FLastAttempt > now)) {
        if (IsPlaceholder(cmbTarjetas->currentIndex()))
            LlenaTarjetas(); // the device may be back
        Start();
    }
    PurgeIfDue();
    WatchTrouble(now);
    WatchLoss(now);
    ShowState();
}

void TfrmDeck1::RelojAlarm() {
    if (!FGrabando)
        return;
    FRecorder->Poll();
    ShowState();
}

void TfrmDeck1::ShowState() {
    if (FGrabando) {
        if (!FRecorder->Running() && !FRecorder->Problem().isEmpty()) {
            // What is wrong stands where the file name would.
            ShowFileText(lblArchivo1, FRecorder->Problem(), true);
            ShowFileText(lblArchivo2, chkSeparar->isChecked() ? FRecorder->Problem() : QString(),
                         true);
        } else {
            // A warning while recording: audio lost to a slow disk stands until it is seen.
            const QString warning = FLossUnseenMs > 0 ? LossText() : FRecorder->Problem();
            const bool silent1 = FSilence[0].Alarmed(), silent2 = FSilence[1].Alarmed();
            ShowFileText(lblArchivo1,
                         !warning.isEmpty() ? warning
                         : silent1          ? SilenceText(0)
                                            : FRecorder->FileName(0),
                         !warning.isEmpty() || silent1);
            ShowFileText(lblArchivo2, silent2 ? SilenceText(1) : FRecorder->FileName(1), silent2);
        }
    }
    ShowHealth();
}

void TfrmDeck1::GrabaODetiene() {
    if (FGrabando) {
        LogLine(QStringLiteral("Cabina %1: deja de grabar").arg(FNumero + 1));
        Stop();
    } else if (DatosCompletos() && !StationClaims::Holder(StationKeys(), this)) {
        LogLine(QStringLiteral("Cabina %1: empieza a grabar").arg(FNumero + 1));
        Start();
    } else {
        Incomplete();
    }
}

QStringList TfrmDeck1::StationKeys() const {
    QStringList keys{StationClaims::Key(edRuta->text(), edEstacion1->text())};
    if (chkSeparar->isChecked())
        keys << StationClaims::Key(edRuta->text(), edEstacion2->text());
    return keys;
}

void TfrmDeck1::Start() {
    TRecorderConfig config;
    config.Folder = edRuta->text();
    config.Station1 = edEstacion1->text();
    config.Station2 = edEstacion2->text();
    config.Split = chkSeparar->isChecked();
    config.Stereo = chkEstereo->isChecked() && !config.Split;
    config.Device =
        IsPlaceholder(cmbTarjetas->currentIndex()) ? FDispositivoPos : cmbTarjetas->currentIndex();
    config.DeviceName = cmbTarjetas->currentData().toByteArray();
    config.DeviceText = cmbTarjetas->currentText();
    config.Input = cmbEntradas->currentIndex();
    DeckRules::ParseWholeNumber(cmbMuestreos->currentText(), config.Rate);
    DeckRules::ParseWholeNumber(cmbBitsSeg->currentText(), config.Bitrate);
    if (!DeckRules::ParseWholeNumber(cmbDuracion->currentText(), config.FileMinutes))
        config.FileMinutes = DeckRules::MaxFileLength;
    config.FileMinutes =
        std::clamp(config.FileMinutes, DeckRules::MinFileLength, DeckRules::MaxFileLength);
    config.StartHour = cmbInicio->currentIndex();
    config.EndHour = cmbFin->currentIndex();
    config.Week = FSemana;
    config.Format = Formato();
    // Lossless takes what the audio takes: about 60 % of the plain samples.
    const std::int64_t bitrate = IsLossless(config.Format) ? std::int64_t(config.Rate) * 16 *
                                                                 (config.Stereo ? 2 : 1) * 6 / 10
                                                           : std::int64_t(config.Bitrate);
    FBytesPerSecond = bitrate / 8 * (config.Split ? 2 : 1);
    FIncompleto.clear();
    FLastAttempt = FClock.Now();
    FGrabando = true;
    StationClaims::Claim(this, StationKeys());
    ConfigureSilence();
    if (FRecorder->Start(config)) {
        FLastDiskLook = {}; // the disk may have just appeared
        FCanalGrabacion = FRecorder->Capture();
        tmrNivel->start();
        PurgeIfDue();
    } else {
        FCanalGrabacion = 0;
        FTrouble.Failing(FLastAttempt); // wanting to record and not recording, from here
    }
    ShowState();
}

void TfrmDeck1::Stop() {
    FRecorder->Stop();
    for (TSilenceWatch &watch : FSilence)
        watch.Reset();
    // Stopped by the operator or the hours, a silence is forgotten; a program that closes keeps
    // it, so that the next start tells when the sound comes back.
    if (!FClosed)
        for (int s = 0; s < 2; ++s)
            RememberSilence(s, {});
    FCanalGrabacion = 0;
    tmrNivel->stop();
    LevelL->SetLevel(-50);
    LevelR->SetLevel(-50);
    ShowFileText(lblArchivo1, {}, false);
    ShowFileText(lblArchivo2, {}, false);
    FGrabando = false;
    FLastAttempt = {};
    StationClaims::Release(this);
    DiskShare::Remove(this);
    ShowHealth();
}

void TfrmDeck1::Incomplete() {
    Timer->stop();
    const bool sameNames =
        chkSeparar->isChecked() && !edEstacion1->text().isEmpty() &&
        edEstacion1->text().compare(edEstacion2->text(), Qt::CaseInsensitive) == 0;
    LogLine(QStringLiteral("Cabina %1: la configuración no está completa").arg(FNumero + 1));
    if (sameNames)
        ShowFileText(lblArchivo1, QStringLiteral("Las dos estaciones tienen el mismo nombre"),
                     true);
    else if (DatosCompletos())
        ShowFileText(lblArchivo1, QStringLiteral("Otra cabina ya graba esta estación en esta ruta"),
                     true);
    DeckSettingsCommand::TDeckValues values;
    values.Station1 = edEstacion1->text();
    values.Station2 = edEstacion2->text();
    values.Split = chkSeparar->isChecked();
    values.Folder = edRuta->text();
    values.Device = cmbTarjetas->currentText();
    values.Rate = cmbMuestreos->currentText();
    values.Bitrate = cmbBitsSeg->currentText();
    const QString missing = DeckSettingsCommand::MissingField(values);
    FIncompleto = !missing.isEmpty() ? missing
                  : sameNames        ? QStringLiteral("Las dos estaciones tienen el mismo nombre.")
                                     : QStringLiteral("Otra cabina ya graba esta estación en esta "
                                                             "ruta.");
    if (!missing.isEmpty())
        LogLine(QStringLiteral("Cabina %1: %2").arg(FNumero + 1).arg(missing));
    // A deck nobody has begun to set up (no station, no folder) says so on its panel; the box
    // is for a deck the operator was configuring, or has just switched on.
    FSinConfigurar =
        values.Station1.isEmpty() && values.Station2.isEmpty() && values.Folder.isEmpty();
    ShowIdle(FClock.Now());
    if (!FSinConfigurar || FSwitchedOn)
        ShowMessage(this, missing.isEmpty()
                              ? QStringLiteral("La configuración no está completa.")
                              : QStringLiteral("La configuración no está completa.\n") + missing);
    // The program was closed while the message stood (a stop from outside): nothing to disable.
    if (FClosed)
        return;
    pnlConfig->setEnabled(true);
    chkDesactivar->setChecked(true);
}

void TfrmDeck1::tmrNivelTimer() {
    const DWORD level = ChannelGetLevel(FCanalGrabacion);
    LevelL->SetLevel(qint16(RoundHalfEven(NivelADecibeles(int(level & 0xffff)))));
    LevelR->SetLevel(qint16(RoundHalfEven(NivelADecibeles(int(level >> 16)))));
    // A capture that delivers nothing is silence on the air as far as anyone can tell.
    if (FRecorder->Stalled())
        WatchSilence(0);
    else if (level != LEVEL_INVALID)
        WatchSilence(level);
}

void TfrmDeck1::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!FShown) {
        FShown = true;
        // Right after showing, not inside it: the check may open a message box.
        QTimer::singleShot(0, this, [this] {
            if (!chkDesactivar->isChecked())
                TimerTimer();
            else
                ShowIdle(FClock.Now());
        });
    }
}

void TfrmDeck1::FormClose() {
    if (FClosed)
        return;
    FClosed = true;
    Timer->stop();
    tmrNivel->stop();
    Reloj->stop();
    WaitForPurge();
    // Stop frees this deck's own capture; nothing else is freed here, since the thread's
    // selected device may be another deck's.
    if (FGrabando)
        Stop();
    if (FEncoder1)
        WmaEncodeClose(FEncoder1);
    if (FEncoder2)
        WmaEncodeClose(FEncoder2);
    FEncoder1 = FEncoder2 = 0;
    Free();
    StationClaims::Release(this);
    // Closing never waits on the settings: a write that fails is logged, and the program exits.
    try {
        GuardaINI();
    } catch (const std::exception &error) {
        LogLine(QStringLiteral("Cabina %1: no se pudo guardar la configuración al cerrar: %2")
                    .arg(FNumero + 1)
                    .arg(QString::fromUtf8(error.what())));
    }
}

void TfrmDeck1::closeEvent(QCloseEvent *event) {
    FormClose();
    event->accept();
}
