#pragma once

#include <QDateTime>

// Dead air on one station, from the levels the capture measures: a silence is a level under the
// threshold for the set seconds; it ends when sound holds for five seconds. One event each way,
// never a storm; a silence shorter than the set seconds says nothing. The time is a parameter.
class TSilenceWatch {
public:
    enum class TEvent { None, Began, Ended };
    static constexpr qint64 ReturnMs = 5000;

    // seconds 0: no alarm. Resets what was seen.
    void Configure(double thresholdDb, int seconds);
    bool Enabled() const { return FSeconds > 0; }
    double Threshold() const { return FThreshold; }

    // User-interface thread, at each look at the level: peak (0..32768) of what was taken at.
    TEvent Look(int peak, const QDateTime &at);
    // Forgets a silence under way (recording stopped): no event follows.
    void Reset();
    // Takes up a silence that began at since (before a restart) as alarmed: no new Began, and
    // Ended tells its whole length.
    void Resume(const QDateTime &since);

    bool Alarmed() const { return FState == TState::Alarmed || FState == TState::Returning; }
    // When the current (or last) silence began: its first quiet look.
    QDateTime Since() const { return FSince; }
    // The last silence's length, from its first quiet look to the first look of the sound that
    // ended it.
    qint64 LengthMs() const { return FLengthMs; }

private:
    enum class TState { Sound, Quiet, Alarmed, Returning };
    double FThreshold = -50;
    int FSeconds = 0;
    TState FState = TState::Sound;
    QDateTime FSince;
    QDateTime FBack;
    qint64 FLengthMs = 0;
};
