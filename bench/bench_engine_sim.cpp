// Runs the recording engine through DAYS simulated days of one station at RATE Hz, with the
// changes of clocks of ZONE, wall clock steps of +3 h and -1 h and a 2-hour suspend every
// month, and prints what reached the files.
// Usage: bench_engine_sim [DAYS] [RATE] [MINUTES] [ZONE]
#include "EngineSim.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const std::int64_t days = argc > 1 ? std::atoll(argv[1]) : 90;
    TSimRun run;
    run.Rate = argc > 2 ? std::atoi(argv[2]) : 8000;
    run.FileMinutes = argc > 3 ? std::atoi(argv[3]) : 5;
    run.Zone = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("Europe/Madrid");
    // From the middle of September, so that 90 days hold the autumn change of both zones.
    run.Start = QDateTime(QDate(2026, 9, 15), QTime(0, 0), Qt::UTC);
    run.Seconds = days * 86400;
    run.MaxBlock = run.Rate / 5;
    for (std::int64_t month = 0; month * 30 < days; ++month) {
        const std::int64_t at = month * 30 * 86400;
        run.Events.push_back({at + 5 * 86400 + 3600, 3 * 3600 * 1000, "+3 h"});
        run.Events.push_back({at + 12 * 86400 + 7200 + 17, -3600 * 1000, "-1 h"});
        run.Events.push_back({at + 20 * 86400 + 333, 2 * 3600 * 1000, "suspend 2 h"});
    }
    while (!run.Events.empty() && run.Events.back().AtSeconds >= run.Seconds)
        run.Events.pop_back();
    const auto t0 = std::chrono::steady_clock::now();
    const TSimResult r = RunSimulation(run);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%lld days at %d Hz, %d-minute files, %s, %d clock steps\n", (long long)days,
                run.Rate, run.FileMinutes, qPrintable(run.Zone), r.Steps);
    std::printf("samples captured   %lld\n", (long long)r.Captured);
    std::printf("samples in files   %lld\n", (long long)r.InFiles);
    std::printf("out of place       %lld\n", (long long)r.OutOfOrder);
    std::printf("files              %d (left open %d, empty ones removed %d)\n", r.Files,
                r.LeftOpen, r.Removed);
    std::printf("shortest file      %.3f s\n", r.ShortestSeconds);
    std::printf("longest file       %.3f s\n", r.LongestSeconds);
    std::printf("misnamed files     %lld\n", (long long)r.Misnamed.size());
    std::printf("odd lengths        %lld\n", (long long)r.OddLength.size());
    std::printf("wrong spans        %lld\n", (long long)r.WrongSpan.size());
    for (const QString &s : r.Misnamed.mid(0, 5) + r.OddLength.mid(0, 5) + r.WrongSpan.mid(0, 5))
        std::printf("  %s\n", qPrintable(s));
    std::printf("time               %.1f s\n", elapsed);
    return r.Captured == r.InFiles && r.OutOfOrder == 0 && r.Misnamed.isEmpty() &&
                   r.WrongSpan.isEmpty()
               ? 0
               : 1;
}
