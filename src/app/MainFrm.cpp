#include "MainFrm.h"

#include "ActivityLog.h"
#include "Clock.h"
#include "Seal.h"
#include "SigningKey.h"
#include "WebServer.h"

#include "AboutFrm.h"
#include "AlertMail.h"
#include "Bloqueo.h"
#include "BloqueoFrm.h"
#include "CEVersionInfo.h"
#include "ConfigAvisosFrm.h"
#include "CoolPanel.h"
#include "Deck1Frm.h"
#include "DiskWatch.h"
#include "MailSender.h"
#include "MainSettings.h"
#include "MessageBoxes.h"
#include "PlayerCommand.h"
#include "PlayerFrm.h"
#include "ProgramIcon.h"
#include "ProgramLog.h"
#include "ServiceNotify.h"
#include "SmtpSecret.h"
#include "WebhookChannel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

QString PassMD5;
QString RutaReproductor;
bool PuedeSeparar = true;
int Canales = 2;

namespace {
const QColor kBackground(210, 210, 210);
}

TfrmMain::TfrmMain(TAppPaths paths, QWidget *parent)
    : QMainWindow(parent), FPaths(std::move(paths)) {
    setObjectName(QStringLiteral("frmMain"));
    // A fixed single border with a system menu and a minimise button, and no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);

    Version = new TCEVersionInfo(this);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(60000);
    connect(Timer, &QTimer::timeout, this, &TfrmMain::TimerTimer);
    FMailSender = new TMailSender(this);
    connect(FMailSender, &TMailSender::Finished, this, [this](const QString &error) {
        // A server that fails every send the same way is logged once for the run, so that the
        // operator's history is not rotated out of the log by it.
        const bool again = !error.isEmpty() && error == FMailErrorRunText;
        if (again) {
            ++FMailErrorRun;
        } else {
            EndMailErrorRun();
            FMailErrorRunText = error;
            FMailErrorRun = error.isEmpty() ? 0 : 1;
        }
        if (!error.isEmpty())
            ++FBoard.AlertsFailed;
        if (error.isEmpty())
            LogLine(QStringLiteral("Aviso por correo enviado: ") + FSendingSubject);
        else if (FSendingDisk)
            AlertFailed(error, !again);
        else
            ShowMailError(
                QStringLiteral("Aviso por correo no enviado (%1): %2").arg(FSendingSubject, error),
                {}, !again);
        SendNextMail();
    });
    FMailWait = new QTimer(this);
    FMailWait->setSingleShot(true);
    connect(FMailWait, &QTimer::timeout, this, &TfrmMain::SendNextMail);
    FHooks = new TWebhookChannel(this);
    FAlertRetry = new QTimer(this);
    FAlertRetry->setSingleShot(true);
    connect(FAlertRetry, &QTimer::timeout, this, &TfrmMain::RetryAlert);

    FClient = new QWidget(this);
    FClient->setObjectName(QStringLiteral("client"));
    FClient->setAutoFillBackground(true);
    FDeckStack = new QVBoxLayout(FClient);
    FDeckStack->setContentsMargins(0, 0, 0, 0);
    FDeckStack->setSpacing(0);
    FDeckStack->setAlignment(Qt::AlignTop);
    setCentralWidget(FClient);
    FClient->setFixedSize(MainClientWidth, MainClientHeightNoDecks);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    CreateMenu();
    FormCreate();
    FStartLocked = TMainSettings::Read(FPaths.MainSettingsFile()).Bloqueado;

    // Under systemd's watchdog, the beats come from this thread's event loop: the loop that
    // runs the decks' control timers. A loop that hangs stops them.
    if (const qint64 beat = ServiceNotify::BeatMs(); beat > 0) {
        auto *watchdog = new QTimer(this);
        watchdog->setObjectName(QStringLiteral("Watchdog"));
        watchdog->setInterval(std::chrono::milliseconds(beat));
        // Fed only while every deck that should record advances (a stalled capture is started
        // again long before this matters).
        connect(watchdog, &QTimer::timeout, this, [this] {
            for (const TfrmDeck1 *deck : FDecks)
                if (deck && deck->Stuck())
                    return;
            ServiceNotify::Alive();
        });
        watchdog->start();
    }

    // The service's status follows what the decks do (every few seconds, only when it changes).
    auto *status = new QTimer(this);
    status->setObjectName(QStringLiteral("StatusTimer"));
    status->setInterval(5000);
    connect(status, &QTimer::timeout, this, &TfrmMain::NotifyStatus);
    status->start();

    // The decks' states for the web server, and the server itself when the station turned it on.
    auto *board = new QTimer(this);
    board->setObjectName(QStringLiteral("BoardTimer"));
    board->setInterval(2000);
    connect(board, &QTimer::timeout, this, &TfrmMain::PublishStations);
    board->start();
    PublishStations();
    StartWebServer();

    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateMenu() {
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    mnuReproductor = bar->addAction(QStringLiteral("Reproductor"));
    mnuReproductor->setObjectName(QStringLiteral("mnuReproductor"));
    mnuBloquear = bar->addAction(QStringLiteral("Bloquear"));
    mnuBloquear->setObjectName(QStringLiteral("mnuBloquear"));
    mnuConfigurar = bar->addMenu(QStringLiteral("Configurar"));
    mnuConfigurar->setObjectName(QStringLiteral("mnuConfigurar"));
    mnuConfigAvisos = mnuConfigurar->addAction(QStringLiteral("Avisos"));
    mnuConfigAvisos->setObjectName(QStringLiteral("mnuConfigAvisos"));
    mnuAcerca = bar->addAction(QStringLiteral("Acerca de…"));
    mnuAcerca->setObjectName(QStringLiteral("mnuAcerca"));
    mnuSalir = bar->addAction(QStringLiteral("Salir"));
    mnuSalir->setObjectName(QStringLiteral("mnuSalir"));
    connect(mnuSalir, &QAction::triggered, this, [this] { close(); });
    connect(mnuConfigAvisos, &QAction::triggered, this, &TfrmMain::mnuConfigAvisosClick);
    connect(mnuBloquear, &QAction::triggered, this, &TfrmMain::mnuBloquearClick);
    connect(mnuReproductor, &QAction::triggered, this, &TfrmMain::mnuReproductorClick);
    connect(mnuAcerca, &QAction::triggered, this, [this] {
        TfrmAbout about(this);
        about.ShowSupport(FSoporte);
        const QString pub = TSigningKey::PublicFile(FPaths.ConfigFolder);
        const TSigningKey key = TSigningKey::LoadPublic(pub);
        // The whole digest of the file itself: what sha256sum says of it.
        if (key.Valid())
            about.ShowSealKey(
                QStringLiteral("Clave pública de los sellos: %1\nNúmero %2; huella "
                               "SHA-256:\n%3")
                    .arg(pub, key.KeyId(), QString::fromLatin1(Seal::FileSha256(pub))));
        about.exec();
    });
}

void TfrmMain::FormCreate() {
    // The channel count is an installation parameter: read once, fixed for the run.
    Canales = ReadCanales(FPaths.MainSettingsFile());
    LeeINI();
    setWindowTitle(QStringLiteral("Guardavoz v") + Version->FileVersion);
    for (const TDeckSlot &slot : DeckLayout(Canales, PuedeSeparar))
        CreateDeck(slot);
    // Docked decks take their places now, not only once the window shows.
    FDeckStack->activate();
}

void TfrmMain::CreateDeck(const TDeckSlot &slot) {
    // The deck reads its own settings file while it is being made.
    auto *deck = new TfrmDeck1(FClient, slot.Numero, FPaths.DeckSettingsFile(slot.Numero));
    if (!slot.PuedeSeparar) {
        deck->chkSeparar->setChecked(false);
        deck->chkSeparar->setEnabled(false);
    }
    FDecks[size_t(slot.Numero)] = deck;
    // Stopping a deck that records is asked about as "Salir" is, password and all.
    deck->ConfirmStop = [this, deck](const QString &question) {
        return AskYesNo(deck, question, QStringLiteral("Sí, detener"),
                        QStringLiteral("dlgDesactivar")) &&
               PasswordAllows(QStringLiteral("Desactivar"));
    };
    FDeckStack->addWidget(deck);
    connect(deck, &TfrmDeck1::AlturaCambiada, this,
            [this](int delta) { FClient->setFixedHeight(FClient->height() + delta); });
    connect(deck, &TfrmDeck1::Silencio, this, &TfrmMain::DeckSilence);
    connect(deck, &TfrmDeck1::AudioVolvio, this, &TfrmMain::DeckSoundBack);
    // The web's bar of the day shows where the air was silent.
    connect(deck, &TfrmDeck1::AudioVolvio, this,
            [this](const QString &station, const QDateTime &since, qint64 lengthMs) {
                TSpanHistory(TWebServer::SilenceFile(FPaths.ConfigFolder))
                    .Add(station, since, since.addMSecs(lengthMs));
            });
    connect(deck, &TfrmDeck1::AudioPerdidoEntre, this,
            [this](const QString &station, const QDateTime &from, const QDateTime &to) {
                TSpanHistory(TWebServer::LossFile(FPaths.ConfigFolder)).Add(station, from, to);
            });
    connect(deck, &TfrmDeck1::AudioPerdido, this, [this](const QString &station, qint64 lostMs) {
        if (FActivo)
            QueueMail(QStringLiteral("Audio perdido en %1").arg(station),
                      AlertMail::LostAudioBody(station, lostMs, QDateTime::currentDateTime()),
                      false, {}, 0, false, QStringLiteral("audio-perdido"), station);
    });
    connect(deck, &TfrmDeck1::Falla, this, [this](const QString &station, const QString &problem) {
        if (FActivo)
            QueueMail(QStringLiteral("Falla en %1").arg(station),
                      AlertMail::TroubleBody(station, problem, QDateTime::currentDateTime()), false,
                      {}, 0, false, QStringLiteral("falla"), station);
    });
    connect(deck, &TfrmDeck1::GrabandoDeNuevo, this, [this](const QString &station) {
        if (FActivo)
            QueueMail(QStringLiteral("Grabando de nuevo %1").arg(station),
                      AlertMail::RecoveredBody(station, QDateTime::currentDateTime()), false, {}, 0,
                      false, QStringLiteral("grabando-de-nuevo"), station);
    });
    connect(deck, &TfrmDeck1::RelojAdelantado, this, [this](const QDateTime &newest) {
        // One mail a run, whichever deck finds it first: it is the machine's clock.
        if (FActivo && !FClockAheadMailed) {
            FClockAheadMailed = true;
            QueueMail(QStringLiteral("Reloj adelantado en %1").arg(QSysInfo::machineHostName()),
                      AlertMail::ClockAheadBody(newest, QDateTime::currentDateTime()), false, {}, 0,
                      false, QStringLiteral("reloj-adelantado"));
        }
    });
    deck->show();
    FClient->setFixedHeight(MainClientHeight(DeckCount()));
}

int TfrmMain::DeckCount() const {
    return int(std::count_if(FDecks.begin(), FDecks.end(), [](QWidget *d) { return d; }));
}

bool TfrmMain::DeckCanSplit(int numero) const {
    const TfrmDeck1 *deck = FDecks.at(size_t(numero));
    return deck && deck->chkSeparar->isEnabledTo(deck->pnlConfig);
}

QSize TfrmMain::ClientSize() const {
    return FClient->size();
}

void TfrmMain::LeeINI() {
    const TMainSettings s = TMainSettings::Read(FPaths.MainSettingsFile());
    PassMD5 = s.PassMD5;
    // The salted form, where it has been set, stands over the older digest of the main file.
    if (const QString kept = ReadLockPasswordFile(FPaths.LockPasswordFile()); !kept.isEmpty())
        PassMD5 = kept;
    RutaReproductor = s.Ruta;
    FMail = s.Mail;
    FSMTPServer = s.SmtpServer;
    FSMTPPuerto = s.SmtpPuerto;
    FLimiteMB = s.LimiteMB;
    FActivo = s.Activo;
    PuedeSeparar = s.PuedeSeparar;
    FRemitente = s.Remitente;
    FSoporte = s.Soporte;
    FSmtpAccount.Security = TSmtpAccount::SecurityFromText(s.SmtpSeguridad);
    FSmtpAccount.User = s.SmtpUsuario.trimmed();
    FSmtpAccount.Password = SmtpSecret::Read(FPaths.SmtpPasswordFile());
    FSmtpAccount.CaFile = s.SmtpCA;
    FHooks->Configure(s.AvisoUrl, s.AvisoCA);
    // Re-arming a watch that is already armed keeps its interval.
    if (!FActivo)
        Timer->stop();
    else if (!Timer->isActive())
        Timer->start();
}

void TfrmMain::GuardaINI() {
    // The salted form lives in a file of its own, readable by its owner alone: the main file,
    // readable by all, keeps only an older digest that has not been replaced yet.
    TMainSettings::WritePassAndRuta(FPaths.MainSettingsFile(),
                                    IsLegacyDigest(PassMD5) ? PassMD5 : QString(), RutaReproductor);
}

void TfrmMain::TimerTimer() {
    // Every deck that was created is measured; the folder text is used as it stands.
    QStringList folders;
    for (const TfrmDeck1 *deck : FDecks)
        if (deck)
            folders << deck->edRuta->text();
    FMegasLibres = DiskWatch::FreeMegabytes(folders, DiskWatch::FreeBytes);
    if (DiskWatch::ShouldAlert(FLimiteMB, FMegasLibres)) {
        // Disarmed before the mail leaves: one alert per arming.
        Timer->stop();
        MandaAviso();
    }
}

void TfrmMain::MandaAviso() {
    const QDateTime now = QDateTime::currentDateTime();
    QueueMail(AlertMail::HostSubject(), AlertMail::AlertBody(FMegasLibres, now), true,
              QStringLiteral("disco"), 0, false, QStringLiteral("disco"), {}, !FRetryingMail);
}

QString TfrmMain::MailSettingsError(QList<AlertMail::TAddress> &to) const {
    QString error;
    if (!AlertMail::IsAddress(FRemitente))
        error = QStringLiteral("El remitente (REMITENTE) no es una dirección válida: \"%1\".")
                    .arg(FRemitente.left(80));
    else if (!AlertMail::IsServerName(FSMTPServer))
        error = QStringLiteral("El servidor de correo (SMTPServer) no es válido: \"%1\".")
                    .arg(FSMTPServer.left(80));
    else if (!AlertMail::ParseAddressList(FMail, to, error))
        error = QStringLiteral("Dirección de correo destino (MAIL): ") + error;
    return error;
}

void TfrmMain::QueueMail(const QString &subject, const QStringList &body, bool disk,
                         const QString &key, int spacingSeconds, bool answer, const QString &event,
                         const QString &station, bool webhook) {
    const QString slot = key.isEmpty() ? subject : key;
    // Each channel that is set gets the event, each through its own queue: neither waits on
    // the other.
    QStringList channels;
    if (webhook && FHooks->Active()) {
        FHooks->Push(slot, spacingSeconds, answer, disk, event, station, subject, body,
                     QDateTime::currentDateTime());
        channels << QStringLiteral("webhook");
    }
    QList<AlertMail::TAddress> to;
    const QString error = MailSettingsError(to);
    if (!error.isEmpty() && FSMTPServer.trimmed().isEmpty() && FMail.trimmed().isEmpty() &&
        !channels.isEmpty()) {
        // Only the webhook is set: no mail is wanted, so none is missing.
        LogLine(QStringLiteral("Aviso \"%1\" para: %2").arg(subject, channels.join(", ")));
        return;
    }
    if (error.isEmpty())
        channels.prepend(QStringLiteral("correo"));
    if (webhook || error.isEmpty())
        LogLine(QStringLiteral("Aviso \"%1\" para: %2")
                    .arg(subject,
                         channels.isEmpty() ? QStringLiteral("ninguno") : channels.join(", ")));
    if (!error.isEmpty()) {
        // Nothing from the settings file reaches the server unchecked.
        if (disk)
            AlertFailed(error);
        else
            LogLine(QStringLiteral("Aviso por correo no enviado (%1): %2").arg(subject, error));
        return;
    }
    FMailQueue.Push(slot, slot, spacingSeconds, subject, body, disk, QDateTime::currentDateTime(),
                    answer);
    if (!FMailSender->Busy())
        SendNextMail();
}

void TfrmMain::EndMailErrorRun() {
    if (FMailErrorRun > 1)
        LogLine(QStringLiteral("El mismo error de correo se repitió %1 veces: %2")
                    .arg(FMailErrorRun)
                    .arg(FMailErrorRunText));
    FMailErrorRun = 0;
    FMailErrorRunText.clear();
}

void TfrmMain::SendNextMail() {
    if (FMailQueue.IsEmpty() || FMailSender->Busy() || FClosed)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    QList<TAlertQueue::TMail> dropped;
    const std::optional<TAlertQueue::TMail> next = FMailQueue.TakeNext(now, &dropped);
    for (const TAlertQueue::TMail &old : dropped)
        LogLine(QStringLiteral("Aviso por correo descartado tras un día sin poder enviarse: %1")
                    .arg(old.Subject));
    if (!next) {
        const QDateTime ready = FMailQueue.NextReady(now);
        if (ready.isValid())
            FMailWait->start(int(std::clamp<qint64>(now.msecsTo(ready), 1000, 600000)));
        return;
    }
    const TAlertQueue::TMail &mail = *next;
    QList<AlertMail::TAddress> to;
    if (const QString error = MailSettingsError(to); !error.isEmpty())
        return SendNextMail();
    QStringList recipients;
    for (const auto &a : to)
        recipients << a.Address;
    FSendingDisk = mail.Disk;
    FSendingSubject = mail.Subject;
    FMailSender->Send(FSMTPServer, FSMTPPuerto, FRemitente, recipients,
                      AlertMail::BuildMessage(FRemitente, to, mail.Subject, mail.Body,
                                              QDateTime::currentDateTime()),
                      {}, FSmtpAccount);
}

void TfrmMain::DeckSilence(const QString &station, const QDateTime &since, int thresholdDb) {
    if (!FActivo)
        return;
    // A station's dead air, and its end, share one place in the queue (the latest state): a
    // silence goes out at most once in ten minutes, followed at once by its end, so that a
    // channel that dips every few seconds cannot flood the mailbox.
    QueueMail(QStringLiteral("Silencio en %1").arg(station),
              AlertMail::SilenceBody(station, since, thresholdDb), false,
              QStringLiteral("silencio:") + station, DeadAirSpacingSeconds, false,
              QStringLiteral("silencio"), station);
}

void TfrmMain::DeckSoundBack(const QString &station, const QDateTime &since, qint64 lengthMs) {
    if (!FActivo)
        return;
    QueueMail(QStringLiteral("Volvió el audio en %1").arg(station),
              AlertMail::SoundBackBody(station, since, lengthMs), false,
              QStringLiteral("silencio:") + station, DeadAirSpacingSeconds, true,
              QStringLiteral("volvio-el-audio"), station);
}

void TfrmMain::AlertFailed(const QString &error, bool log) {
    // The watch stays disarmed while the alert is retried: one alert per arming, delivered.
    FAlertRetry->start(AlertRetryMs);
    ShowMailError(QStringLiteral("Aviso por correo no enviado: ") + error, error, log);
}

void TfrmMain::ShowMailError(const QString &line, const QString &shown, bool log) {
    if (log)
        LogLine(line);
    const QString error = shown.isEmpty() ? line : shown;
    if (FAlertBox) {
        FAlertBox->setText(error); // the box still open tells the latest failure
        return;
    }
    FAlertBox = new QMessageBox(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                                error, QMessageBox::Ok, this);
    FAlertBox->setAttribute(Qt::WA_DeleteOnClose);
    FAlertBox->open();
}

void TfrmMain::RetryAlert() {
    if (FClosed || !FActivo)
        return;
    // The mail's retry: the webhook tries its own again by itself.
    FRetryingMail = true;
    MandaAviso();
    FRetryingMail = false;
}

void TfrmMain::mnuConfigAvisosClick() {
    // Read the settings again however the dialog ends, also when an error escaped from it.
    struct TReread {
        TfrmMain *Main;
        ~TReread() { Main->LeeINI(); }
    } reread{this};
    TfrmConfigAvisos dialog(FPaths.MainSettingsFile(), FRemitente);
    dialog.edMail->setText(FMail);
    dialog.edServer->setText(FSMTPServer);
    dialog.edPuerto->setValue(FSMTPPuerto);
    dialog.edLimiteMB->setValue(FLimiteMB);
    dialog.chkActivar->setChecked(FActivo);
    const TMainSettings s = TMainSettings::Read(FPaths.MainSettingsFile());
    dialog.SetAccount(s.SmtpSeguridad, s.SmtpUsuario, FPaths.SmtpPasswordFile(), s.SmtpCA);
    dialog.SetWebhook(s.AvisoUrl, s.AvisoCA);
    dialog.exec();
}

void TfrmMain::mnuReproductorClick() {
    // The window goes in every case, also when an error interrupts (the owner of the pointer).
    auto player = std::make_unique<TfrmPlayer>(nullptr);
    // As the decks stand now (their panels may hold what is not saved yet).
    TPlayerSetup setup;
    // With no folder remembered, the first deck's recordings are what the operator looks for.
    setup.Folder = RutaReproductor;
    for (const TfrmDeck1 *deck : FDecks)
        if (setup.Folder.isEmpty() && deck && !deck->edRuta->text().isEmpty())
            setup.Folder = deck->edRuta->text();
    for (int n = 0; n < int(FDecks.size()); ++n) {
        const TfrmDeck1 *deck = FDecks[size_t(n)];
        if (!deck)
            continue;
        setup.Stations << DeckStations(deck->edEstacion1->text(), deck->edEstacion2->text(),
                                       deck->chkSeparar->isChecked(), deck->edRuta->text());
        // The outputs whose monitor a deck set to record listens to.
        const QString device = deck->cmbTarjetas->currentData().toString();
        if (!deck->chkDesactivar->isChecked() && device.endsWith(QLatin1String(".monitor")))
            setup.RecordedOutputs.insert(device.chopped(8), n + 1);
    }
    setup.Output = TMainSettings::Read(FPaths.MainSettingsFile()).Salida;
    setup.ApplyTo(*player);
    player->exec();
    RutaReproductor = player->Directory();
    const QString output = player->Output();
    player.reset();
    GuardaINI();
    TMainSettings::WriteSalida(FPaths.MainSettingsFile(), output);
}

void TfrmMain::mnuBloquearClick() {
    if (PassMD5.isEmpty()) {
        PideContrasena();
        return;
    }
    Lock();
}

void TfrmMain::Lock() {
    const auto keep = [this](bool locked) {
        try {
            TMainSettings::WriteBloqueado(FPaths.MainSettingsFile(), locked);
        } catch (const std::exception &error) {
            LogLine(QStringLiteral("No se pudo guardar el bloqueo: %1")
                        .arg(QString::fromUtf8(error.what())));
        }
    };
    TfrmBloqueo lock(PassMD5, this);
    LogLine(QStringLiteral("Ventana bloqueada"));
    keep(true);
    // Only the password ends the dialog; a stop from the system leaves its loop too, and then
    // the program stays locked for its next start.
    if (lock.exec() != QDialog::Accepted)
        return;
    keep(false);
    LogLine(QStringLiteral("Ventana desbloqueada"));
}

void TfrmMain::PideContrasena() {
    const QString typed = AskPassword(this);
    if (typed.isEmpty())
        return;
    // Typed twice: a slip of the finger would lock the station out of its own window.
    const QString again = AskPassword(this, QStringLiteral("Escriba la contraseña otra vez:"));
    if (again.isEmpty())
        return;
    if (again != typed) {
        ShowMessage(this, QStringLiteral("Las dos contraseñas no coinciden: no se guardó."));
        return;
    }
    const QString stored = HashPassword(typed);
    WriteLockPasswordFile(FPaths.LockPasswordFile(), stored); // a failure goes to the report
    PassMD5 = stored;
    LogLine(QStringLiteral("Contraseña de bloqueo establecida"));
    GuardaINI(); // a failed write goes to the error report, and no confirmation is shown
    ShowMessage(this, QStringLiteral("La contraseña fue guardada."));
}

void TfrmMain::FormClose() {
    if (FClosed)
        return;
    FClosed = true;
    EndMailErrorRun(); // a run of failed sends under way is told with its count
    FHooks->Close();
    for (int k = 0; k < 4; ++k) {
        if (TfrmDeck1 *deck = FDecks[size_t(k)]) {
            deck->close();
            emit DeckClosed(k);
        }
    }
}

QString TfrmMain::StatusText() const {
    int stations = 0, recording = 0;
    QStringList problems;
    for (const TfrmDeck1 *deck : FDecks) {
        if (!deck || deck->StationsText().isEmpty())
            continue;
        const int count = deck->chkSeparar->isChecked() ? 2 : 1;
        stations += count;
        if (deck->RecordsNow()) {
            recording += count;
            // Dead air is what an engineer reading the service's status wants to know first.
            for (const TStationState &st : deck->StationStates())
                if (st.SilentSince.isValid())
                    problems << QStringLiteral("%1 en silencio desde %2")
                                    .arg(st.Station, st.SilentSince.toString("HH:mm:ss"));
        } else
            problems << QStringLiteral("Cabina %1 (%2): %3")
                            .arg(deck->Numero() + 1)
                            .arg(deck->StationsText(), deck->StateText());
    }
    if (stations == 0)
        return QStringLiteral("Ninguna cabina tiene estación configurada: no se graba nada");
    QString text =
        QStringLiteral("%1 %2 de %3 %4")
            .arg(recording == 1 ? QStringLiteral("Graba") : QStringLiteral("Graban"))
            .arg(recording)
            .arg(stations)
            .arg(stations == 1 ? QStringLiteral("estación") : QStringLiteral("estaciones"));
    if (!problems.isEmpty())
        text += QStringLiteral("; ") + problems.join(QStringLiteral("; "));
    return text;
}

void TfrmMain::NotifyStatus() {
    const QString status = StatusText();
    if (status == FLastStatus)
        return;
    FLastStatus = status;
    ServiceNotify::Status(status);
}

int TfrmMain::RecordingStations() const {
    int stations = 0;
    for (const TfrmDeck1 *deck : FDecks)
        if (deck && deck->FGrabando)
            stations += deck->chkSeparar->isChecked() ? 2 : 1;
    return stations;
}

bool TfrmMain::ConfirmExit() {
    const int stations = RecordingStations();
    if (stations == 0)
        return true;
    if (!AskYesNo(
            this,
            stations == 1
                ? QStringLiteral("¿Detener la grabación de 1 estación y salir?")
                : QStringLiteral("¿Detener la grabación de %1 estaciones y salir?").arg(stations),
            QStringLiteral("Sí, salir"), QStringLiteral("dlgSalir")))
        return false;
    return PasswordAllows(QStringLiteral("Salir"));
}

bool TfrmMain::PasswordAllows(const QString &what) {
    if (PassMD5.isEmpty())
        return true;
    const QString typed = AskPassword(this);
    if (typed.isEmpty())
        return false;
    if (!PasswordMatches(typed, PassMD5)) {
        LogLine(QStringLiteral("%1: contraseña incorrecta").arg(what));
        ShowMessage(this, QStringLiteral("Contraseña incorrecta: el programa sigue grabando."));
        return false;
    }
    return true;
}

void TfrmMain::CloseWithoutAsking() {
    FAskOnClose = false;
    close();
    // A modal window (the lock, a message) would keep its own loop running: leave them all.
    QCoreApplication::quit();
}

void TfrmMain::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (FShown)
        return;
    FShown = true;
    if (FStartLocked && !PassMD5.isEmpty()) {
        LogLine(QStringLiteral("La ventana estaba bloqueada al cerrar: se abre bloqueada"));
        // After the decks' first check, which starts their recording underneath.
        QTimer::singleShot(0, this, &TfrmMain::Lock);
    }
}

void TfrmMain::closeEvent(QCloseEvent *event) {
    if (!FClosed && FAskOnClose) {
        if (!ConfirmExit()) {
            LogLine(QStringLiteral("Salir: el operador sigue grabando"));
            event->ignore();
            return;
        }
        LogLine(QStringLiteral("Salir: el operador cierra el programa"));
    }
    ServiceNotify::Stopping();
    FormClose();
    event->accept();
}

void TfrmMain::PublishStations() {
    QList<TStationState> states;
    for (const TfrmDeck1 *deck : FDecks)
        if (deck)
            states << deck->StationStates();
    for (TStationState &st : states) {
        // A file's size counts once it is done; the current one as it grows.
        auto &[file, size] = FBytesCurrent[st.Station];
        if (file != st.CurrentFile) {
            FBytesDone[st.Station] += size;
            file = st.CurrentFile;
            size = 0;
        }
        if (!file.isEmpty())
            size = std::max(size, QFileInfo(file).size());
        st.BytesWritten = FBytesDone.value(st.Station) + size;
    }
    FBoard.AlertsWaiting = FMailQueue.Size();
    FBoard.Publish(std::move(states));
}

void TfrmMain::StartWebServer() {
    const TWebSettings settings = TWebSettings::Read(FPaths.MainSettingsFile());
    if (!settings.Enabled())
        return;
    TWebServer::TContext context;
    context.Settings = settings;
    context.ConfigFolder = FPaths.ConfigFolder;
    context.Board = &FBoard;
    context.Clock = &SystemClock();
    context.HostName = FullHostName();
    if (context.HostName.isEmpty())
        context.HostName = QStringLiteral("localhost");
    auto server = std::make_unique<TWebServer>(context);
    QString error;
    if (!server->Start(error)) {
        LogLine(QStringLiteral("Web: ") + error);
        return;
    }
    FWeb = std::move(server);
}
