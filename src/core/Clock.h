#pragma once

#include <QDateTime>

#include <chrono>

#include <cstdint>

// The system's monotonic clock in nanoseconds: it never steps, and stands still while the
// machine sleeps. No lock, no allocation: the capture thread reads it.
std::int64_t SystemMonotonicNs();

// The local time, as everything that schedules reads it, beside a monotonic clock that a step of
// the wall clock does not move; tests hand in a clock of their own.
class TClock {
public:
    virtual ~TClock() = default;
    virtual QDateTime Now() const = 0;
    // Any thread, the capture thread included: must not lock or allocate.
    virtual std::int64_t MonotonicNs() const { return SystemMonotonicNs(); }
    // Both clocks read at one moment.
    virtual void Read(QDateTime &wall, std::int64_t &monotonicNs) const {
        wall = Now();
        monotonicNs = MonotonicNs();
    }
};

class TSystemClock : public TClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};
const TClock &SystemClock();

// A clock that runs at the real pace from a chosen moment: a test starts it a few seconds before
// a mark and records real audio across it.
class TOffsetClock : public TClock {
public:
    explicit TOffsetClock(QDateTime start)
        : FStart(std::move(start)), FBase(std::chrono::steady_clock::now()) {}
    QDateTime Now() const override {
        const auto elapsed = std::chrono::steady_clock::now() - FBase;
        return FStart.addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + FShiftMs);
    }
    // Jumps ahead (or back), as a clock set by hand does.
    void Shift(qint64 ms) { FShiftMs += ms; }

private:
    QDateTime FStart;
    std::chrono::steady_clock::time_point FBase;
    qint64 FShiftMs = 0;
};
