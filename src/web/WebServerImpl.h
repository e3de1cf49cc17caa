#pragma once

#include "ActivityLog.h"
#include "Clock.h"
#include "LossAcknowledgements.h"
#include "RefusalLog.h"
#include "StationBoard.h"
#include "WebAuth.h"
#include "WebServer.h"
#include "WebUsers.h"

#include "HttpServer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QString>

#include <atomic>
#include <semaphore>

// An audio stream's place among the WEBOYENTES allowed, given back when the stream ends.
struct TListenerSlot {
    std::atomic<int> &Count;
    explicit TListenerSlot(std::atomic<int> &count) : Count(count) {}
    ~TListenerSlot() { --Count; }
};

// Shared by the parts of the server (session and page, the JSON API, the audio); every member
// is used from the server's own threads.
struct TWebServer::TImpl {
    explicit TImpl(TContext context);

    TContext Ctx;
    TWebUsers Users;
    TLoginGuard Guard;
    TWebSessions Sessions;
    TActivityLog Activity;
    TSpanHistory Silences;
    TSpanHistory Losses;
    const TLossAcknowledgements LossMarks;
    std::unique_ptr<THttpServer> Server;
    int BoundPort = 0;
    std::atomic<int> Listeners{0};
    std::atomic<bool> Stopping{false}; // long streams end when the server stops
    // Each check of a password costs 64 MiB for a moment: two at a time at most.
    std::counting_semaphore<2> Hashing{2};
    TRefusalLog Refusals;
    // Credentials of scripts (HTTP Basic) that passed, kept a few minutes by their digest so
    // that each request does not pay the slow hash again.
    std::mutex BasicMutex;
    QHash<QByteArray, std::pair<TWebSessions::TSession, qint64>> BasicPassed;

    qint64 NowMs() const { return Ctx.Clock->Now().toMSecsSinceEpoch(); }
    QDateTime Now() const { return Ctx.Clock->Now(); }

    // The account's role when the password is its own, empty otherwise; the same cost whether
    // the account exists or not.
    QString CheckPassword(const QString &name, const QByteArray &password, QByteArray &stamp);
    // One login attempt as the guard admits it: the account's role when the password is its
    // own, empty otherwise (after answering 429 itself when the name or address is refused).
    // texts: the log's lines for a refusal and for a failure, each with the name and address.
    struct TLoginTexts {
        const char *Refused, *Failed;
    };
    QString TryLogin(const QString &name, const QByteArray &password, const QString &address,
                     qint64 now, const TLoginTexts &texts, THttpResponse &res, QByteArray &stamp);
    void Routes();
    void ApiRoutes();
    void AudioRoutes();

    // The caller's account; false after answering 401 (or 429) itself.
    bool Authorize(const THttpRequest &req, THttpResponse &res, TWebSessions::TSession &who,
                   bool admin = false);
    // A place among the audio streams allowed, given back when the stream ends; nullptr after
    // answering 503 when they are all taken.
    std::shared_ptr<TListenerSlot> TakeListener(THttpResponse &res);
    // The station a parameter names, among the decks' own; nullptr after answering 400/404.
    const TStationState *StationParam(const THttpRequest &req, THttpResponse &res,
                                      const TStationBoard::TSnapshot &snapshot);
};

// Answers with a JSON body, or with {"error": text}.
void SendJson(THttpResponse &res, const QJsonDocument &doc, int status = 200);
void SendError(THttpResponse &res, int status, const QString &text);
// A moment as ISO 8601 with its offset from UTC.
QString IsoTime(qint64 ms);
// A parameter as text; empty when missing. NUL or invalid UTF-8 give "\1", which no check takes.
QString Param(const THttpRequest &req, const char *name);
// The caller's address, as the activity log and the program's log name it.
QString Address(const THttpRequest &req);
// Runs the calling thread below the recording's threads (once per thread).
void LowerThreadPriority();
