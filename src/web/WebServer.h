#pragma once

#include "WebSettings.h"

#include <QString>

#include <memory>

class TClock;
class TStationBoard;
class TSpanHistory;

// The HTTPS server: the page, its JSON API and the stations' audio, for the accounts of
// TWebUsers. Runs on threads of its own at a lower priority than the recording, and never
// waits on the user-interface thread: what it knows of the decks comes from the board.
class TWebServer {
public:
    struct TContext {
        TWebSettings Settings;
        QString ConfigFolder;                 // accounts, certificate, activity log
        const TStationBoard *Board = nullptr; // published by the user-interface thread
        const TClock *Clock = nullptr;
        QString HostName;     // for the certificate made at first start
        bool AnyPort = false; // tests: any free port, whatever Settings.Port says
    };
    explicit TWebServer(TContext context);
    ~TWebServer();
    TWebServer(const TWebServer &) = delete;
    TWebServer &operator=(const TWebServer &) = delete;

    // Binds and starts serving; false (why in error, in Spanish) when it cannot.
    bool Start(QString &error);
    void Stop();
    int Port() const;
    // Audio streams under way.
    int Listeners() const;
    // The silences found by the decks, for the bar of the day.
    TSpanHistory &Silences();

    static QString UsersFile(const QString &configFolder);
    static QString CertFile(const QString &configFolder);
    static QString KeyFile(const QString &configFolder);
    static QString SilenceFile(const QString &configFolder);
    static QString LossFile(const QString &configFolder);

    struct TImpl;

private:
    std::unique_ptr<TImpl> d;
};
