#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

// Refusals told to the program's log once per run: the first of a kind (its line, which names
// the address) is written as it is, the next ones are counted, and one line gives their number
// when a minute passes without another. A flood of bad requests thus never pushes older lines
// out of the log. Any thread.
class TRefusalLog {
public:
    static constexpr qint64 QuietMs = 60000;
    explicit TRefusalLog(std::function<void(const QString &)> write) : FWrite(std::move(write)) {}
    ~TRefusalLog() { Flush(INT64_MAX); }

    void Note(const QString &line, qint64 nowMs);
    // Writes the count of every run quiet since QuietMs before nowMs.
    void Flush(qint64 nowMs);

private:
    struct TRun {
        qint64 FirstMs = 0, LastMs = 0;
        int More = 0; // refusals after the one written
    };
    void FlushLocked(qint64 nowMs, QStringList &lines);
    std::function<void(const QString &)> FWrite;
    std::mutex FMutex;
    QHash<QString, TRun> FRuns; // by line
};
