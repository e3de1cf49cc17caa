#pragma once

#include "AlertMail.h"
#include "AlertQueue.h"
#include "AppPaths.h"
#include "DeckLayout.h"
#include "SmtpClient.h"
#include "StationBoard.h"

#include <QMainWindow>
#include <QPointer>

#include <array>

class QAction;
class QMenu;
class QTimer;
class QVBoxLayout;
class TCEVersionInfo;
class TfrmDeck1;
class TMailSender;

// Process-wide values of the main window, living for the whole run.
extern QString PassMD5;
extern QString RutaReproductor;
extern bool PuedeSeparar;
extern int Canales;

// The main window: reads the main settings file, titles itself with the program's version,
// stacks the decks the installation's channel count calls for and offers the menu.
// Lives on the user-interface thread.
class QMessageBox;
class TWebhookChannel;
class TWebServer;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // One line for the service manager: how many stations record, and each deck that does not,
    // with why.
    QString StatusText() const;
    // Sends the status when it has changed since the last one sent.
    void NotifyStatus();
    explicit TfrmMain(TAppPaths paths, QWidget *parent = nullptr);
    ~TfrmMain() override;

    const TAppPaths &Paths() const { return FPaths; }
    // The decks' states as the web server reads them, published every 2 s.
    const TStationBoard &Board() const { return FBoard; }
    void PublishStations();
    // The web server, when WEBPUERTO turns it on and it could start.
    TWebServer *Web() const { return FWeb.get(); }

    // Main settings file: read (the eight keys, then the disk-watch timer on or off) and the
    // program's own write (PASS, then RUTA; throws EIniFileException when it cannot write).
    void LeeINI();
    void GuardaINI();

    // The decks created at start, by deck number; empty slots stay null.
    TfrmDeck1 *Deck(int numero) const { return FDecks.at(size_t(numero)); }
    int DeckCount() const;
    // Whether deck numero may record two stations (its split option is usable).
    bool DeckCanSplit(int numero) const;
    // The client area below the menu bar.
    QSize ClientSize() const;

    TCEVersionInfo *Version = nullptr;
    QTimer *Timer = nullptr;
    QAction *mnuReproductor = nullptr;
    QAction *mnuBloquear = nullptr;
    QMenu *mnuConfigurar = nullptr;
    QAction *mnuConfigAvisos = nullptr;
    QAction *mnuAcerca = nullptr;
    QAction *mnuSalir = nullptr;

    // Fields read from the main settings file.
    QString FMail;
    qint64 FMegasLibres = 0;
    int FLimiteMB = 0;
    QString FSMTPServer;
    int FSMTPPuerto = 25;
    bool FActivo = false;
    QString FRemitente;
    TSmtpAccount FSmtpAccount; // security, login and password of the mail server
    QString FSoporte;

    // One tick of the disk watch (every 60 s while alerts are active).
    void TimerTimer();
    // Sends the alert mail, off this thread; a failure shows the client's error text.
    void MandaAviso();
    // The alert settings dialog; the settings are read again however it closes.
    void mnuConfigAvisosClick();
    // "Bloquear": asks for a password when none is stored, locks otherwise.
    void mnuReproductorClick();
    void mnuBloquearClick();
    void PideContrasena();
    // The lock window, until the password is typed; kept in the settings meanwhile, so that
    // a program stopped while locked starts locked.
    void Lock();
    // Stations that the decks record, or want to record and cannot yet (a split deck: two).
    int RecordingStations() const;
    // Closes as the system asks (a signal, the end of the session, an unexpected error):
    // no question, whatever records. Then leaves every event loop, a modal one included.
    void CloseWithoutAsking();
    TMailSender *MailSender() const { return FMailSender; }
    // A failed alert is tried again after this long, until one is delivered.
    int AlertRetryMs = 5 * 60 * 1000;
    TWebhookChannel *Webhooks() const { return FHooks; }
    // A station's dead-air mails go out at most once in this long.
    int DeadAirSpacingSeconds = 600;

signals:
    // Each deck as FormClose closes it, in deck number order.
    void DeckClosed(int numero);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void StartWebServer();
    void FormCreate();
    void FormClose();
    void CreateMenu();
    void CreateDeck(const TDeckSlot &slot);
    // "Salir" and the close box while something records: the operator confirms, and types
    // the lock password when there is one.
    bool ConfirmExit();
    QString FLastStatus;
    // With a lock password set, asks it; false (and logged, what: the action) when it is
    // wrong or not given.
    bool PasswordAllows(const QString &what);
    // A failed alert: said in one message box at most, and tried again later.
    void AlertFailed(const QString &error, bool log = true);
    void RetryAlert();
    // Logs line and shows shown (or line) in the one message box for mail failures.
    void ShowMailError(const QString &line, const QString &shown = {}, bool log = true);
    // Mails go out one at a time, in order, through the one sender.
    // key: one mail waits per key (the latest); family and spacing: see TAlertQueue.
    // An alert to every channel that is set (mail, webhook). event and station: what happened
    // and to whom, for the webhook; webhook false: the mail's own retry, which the webhook does
    // not share.
    void QueueMail(const QString &subject, const QStringList &body, bool disk,
                   const QString &key = {}, int spacingSeconds = 0, bool answer = false,
                   const QString &event = {}, const QString &station = {}, bool webhook = true);
    void SendNextMail();
    // The settings' mail addresses and server, checked; the error, or empty with to filled.
    QString MailSettingsError(QList<AlertMail::TAddress> &to) const;
    void DeckSilence(const QString &station, const QDateTime &since, int thresholdDb);
    void DeckSoundBack(const QString &station, const QDateTime &since, qint64 lengthMs);

    TAppPaths FPaths;
    TStationBoard FBoard;
    std::unique_ptr<TWebServer> FWeb;
    // Bytes written per station: its files completed, and the current one as last seen.
    QHash<QString, qint64> FBytesDone;
    QHash<QString, QPair<QString, qint64>> FBytesCurrent;
    std::array<TfrmDeck1 *, 4> FDecks{};
    QWidget *FClient = nullptr;
    QVBoxLayout *FDeckStack = nullptr;
    bool FClosed = false;
    bool FAskOnClose = true;
    bool FShown = false;
    bool FStartLocked = false; // the settings say the window was locked when it closed
    TMailSender *FMailSender = nullptr;
    QPointer<QMessageBox> FAlertBox;
    TAlertQueue FMailQueue;
    QTimer *FMailWait = nullptr; // a mail held back by its spacing goes when this fires
    // A run of sends that failed the same way is logged once, with its length.
    QString FMailErrorRunText;
    int FMailErrorRun = 0;
    void EndMailErrorRun();
    bool FSendingDisk = false;
    QString FSendingSubject;
    bool FClockAheadMailed = false;
    QTimer *FAlertRetry = nullptr;
    bool FRetryingMail = false;
    TWebhookChannel *FHooks = nullptr;
};
