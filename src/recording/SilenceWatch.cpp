/*
 * Turns a run of level readings into one event when a silence has lasted long enough and one when
 * sound has really come back. Look moves through four states, and Quiet and Returning are the
 * waiting ones, each timed from its own first reading.
 */
#include "SilenceWatch.h"

#include "Schedule.h"

void TSilenceWatch::Configure(double thresholdDb, int seconds) {
    FThreshold = thresholdDb;
    FSeconds = seconds > 0 ? seconds : 0;
    Reset();
}

void TSilenceWatch::Reset() {
    FState = TState::Sound;
    FSince = {};
    FBack = {};
}

void TSilenceWatch::Resume(const QDateTime &since) {
    // Configure must come first: without a set duration this does nothing, and a later Configure
    // would wipe the resumed silence.
    if (!Enabled())
        return;
    FState = TState::Alarmed;
    FSince = since;
    FBack = {};
}

TSilenceWatch::TEvent TSilenceWatch::Look(int peak, const QDateTime &at) {
    if (!Enabled())
        return TEvent::None;
    const bool quiet = double(NivelADecibeles(peak)) < FThreshold;
    switch (FState) {
    case TState::Sound:
        if (quiet) {
            FState = TState::Quiet;
            FSince = at;
        }
        break;
    case TState::Quiet:
        if (!quiet) {
            FState = TState::Sound;
        } else if (FSince.msecsTo(at) >= qint64(FSeconds) * 1000) {
            FState = TState::Alarmed;
            return TEvent::Began;
        }
        break;
    case TState::Alarmed:
        if (!quiet) {
            FState = TState::Returning;
            FBack = at;
        }
        break;
    case TState::Returning:
        if (quiet) {
            FState = TState::Alarmed; // a moment of sound does not end dead air
        } else if (FBack.msecsTo(at) >= ReturnMs) {
            FState = TState::Sound;
            // The seconds spent confirming the sound are left out: quiet from 10:00:00, sound from
            // 10:00:30, Ended at 10:00:35 tells 30 seconds.
            FLengthMs = FSince.msecsTo(FBack);
            return TEvent::Ended;
        }
        break;
    }
    return TEvent::None;
}
