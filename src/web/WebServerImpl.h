#pragma once

#include "ActivityLog.h"
#include "Clock.h"
#include "LossAcknowledgements.h"
#include "StationBoard.h"
#include "WebAuth.h"
#include "WebServer.h"
#include "WebUsers.h"

#include <httplib.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QString>

#include <atomic>
#include <thread>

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
    std::unique_ptr<httplib::SSLServer> Server;
    std::thread Thread;
    int BoundPort = 0;
    std::atomic<int> Listeners{0};
    std::atomic<bool> Stopping{false}; // long streams end when the server stops
    // Credentials of scripts (HTTP Basic) that passed, kept a few minutes by their digest so
    // that each request does not pay the slow hash again.
    std::mutex BasicMutex;
    QHash<QByteArray, std::pair<TWebSessions::TSession, qint64>> BasicPassed;

    qint64 NowMs() const { return Ctx.Clock->Now().toMSecsSinceEpoch(); }
    QDateTime Now() const { return Ctx.Clock->Now(); }

    void Routes();
    void ApiRoutes();
    void AudioRoutes();

    // The caller's account; false after answering 401 (or 429) itself.
    bool Authorize(const httplib::Request &req, httplib::Response &res, TWebSessions::TSession &who,
                   bool admin = false);
    // A place among the audio streams allowed, given back when the stream ends; nullptr after
    // answering 503 when they are all taken.
    std::shared_ptr<TListenerSlot> TakeListener(httplib::Response &res);
    // The station a parameter names, among the decks' own; nullptr after answering 400/404.
    const TStationState *StationParam(const httplib::Request &req, httplib::Response &res,
                                      const TStationBoard::TSnapshot &snapshot);
};

// Answers with a JSON body, or with {"error": text}.
void SendJson(httplib::Response &res, const QJsonDocument &doc, int status = 200);
void SendError(httplib::Response &res, int status, const QString &text);
// A moment as ISO 8601 with its offset from UTC.
QString IsoTime(qint64 ms);
// A parameter as text; empty when missing. NUL or invalid UTF-8 give "\1", which no check takes.
QString Param(const httplib::Request &req, const char *name);
// The caller's address, as the activity log and the program's log name it.
QString Address(const httplib::Request &req);
// Runs the calling thread below the recording's threads (once per thread).
void LowerThreadPriority();
