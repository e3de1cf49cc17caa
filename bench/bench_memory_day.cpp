// A simulated day of recording through the real encoders: split decks (two mono stations each)
// of the recording engine, on a simulated clock, write real WMA files of MINUTES minutes into a
// scratch folder, as fast as the encoders take the audio. Prints the process's resident memory
// at every simulated hour, and its growth over the second half of the day: a day of changes of
// files must leave no memory behind.
// Usage: bench_memory_day FOLDER [HOURS] [DECKS] [RATE] [MINUTES]
//   (defaults: 24 hours, 1 deck, 44100 Hz, 5-minute files; 64000 b/s per station)
#include "AudioLib.h"
#include "EngineSim.h"
#include "FileSink.h"
#include "RecordingEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The real files, with the handles open now: the driver waits for their writers to keep up.
class TPacedSink : public TEncodedFileSink {
public:
    HENCODE Create(const QString &path, int rate, int channels, int bitrate, std::int64_t firstMs,
                   bool *taken) override {
        const HENCODE h = TEncodedFileSink::Create(path, rate, channels, bitrate, firstMs, taken);
        if (h) {
            std::lock_guard lock(FMutex);
            FOpen.insert(h);
        }
        return h;
    }
    bool Close(HENCODE file) override {
        {
            std::lock_guard lock(FMutex);
            FOpen.erase(file);
        }
        return TEncodedFileSink::Close(file);
    }
    std::uint64_t MostPending() {
        std::lock_guard lock(FMutex);
        std::uint64_t most = 0;
        for (HENCODE h : FOpen)
            most = std::max(most, WmaEncodeGetPending(h));
        return most;
    }
    std::uint64_t Overflow() {
        std::lock_guard lock(FMutex);
        std::uint64_t sum = 0;
        for (HENCODE h : FOpen)
            sum += WmaEncodeGetOverflow(h);
        return sum;
    }

private:
    std::mutex FMutex;
    std::set<HENCODE> FOpen;
};

long ResidentKib(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_memory_day FOLDER [HOURS] [DECKS] [RATE] [MINUTES]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int hours = argc > 2 ? std::atoi(argv[2]) : 24;
    const int decks = argc > 3 ? std::atoi(argv[3]) : 1;
    const int rate = argc > 4 ? std::atoi(argv[4]) : 44100;
    const int minutes = argc > 5 ? std::atoi(argv[5]) : 5;
    QDir().mkpath(folder);

    TSimClock clock(QTimeZone("Europe/Madrid"),
                    QDateTime(QDate(2026, 3, 10), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    TPacedSink sink;
    std::vector<std::unique_ptr<TRecordingEngine>> engines;
    for (int d = 0; d < decks; ++d) {
        auto engine = std::make_unique<TRecordingEngine>(clock, sink);
        TRecorderConfig config;
        config.Folder = folder + QStringLiteral("/");
        config.Station1 = QStringLiteral("EST%1A").arg(d);
        config.Station2 = QStringLiteral("EST%1B").arg(d);
        config.Split = true;
        config.Rate = rate;
        config.Bitrate = 64000;
        config.FileMinutes = minutes;
        config.StartHour = 0;
        config.EndHour = 23;
        if (!engine->Begin(config)) {
            std::fprintf(stderr, "%s\n", qPrintable(engine->Problem()));
            return 1;
        }
        engines.push_back(std::move(engine));
    }

    // A fifth of a second per block, as the capture delivers it: two tones, one per channel.
    const size_t block = size_t(rate) / 5;
    std::vector<std::int16_t> samples(block * 2);
    const std::int64_t blockNs = 200000000;
    const std::int64_t blocks = std::int64_t(hours) * 3600 * 5;
    const std::uint64_t keepUpBytes = std::uint64_t(rate) * 2 * 2; // two seconds of mono
    std::printf("%d deck(s), %d stations at %d Hz, 64000 b/s, %d-minute files, %d hours\n", decks,
                decks * 2, rate, minutes, hours);
    std::printf("%6s %12s %10s\n", "hour", "RSS (MiB)", "files");
    std::vector<long> rss;
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (std::int64_t b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < block; ++i, ++n) {
            const double t = double(n) / rate;
            samples[i * 2] = std::int16_t(8000 * std::sin(2 * M_PI * 440 * t));
            samples[i * 2 + 1] = std::int16_t(6000 * std::sin(2 * M_PI * 660 * t));
        }
        clock.SetMonotonic((b + 1) * blockNs);
        for (auto &engine : engines)
            engine->OnBlock(samples.data(), block, (b + 1) * blockNs);
        if (b % 2 == 1) // the control timer's poll, twice a second
            for (auto &engine : engines)
                if (!engine->Poll()) {
                    std::fprintf(stderr, "%s\n", qPrintable(engine->Problem()));
                    return 1;
                }
        while (sink.MostPending() > keepUpBytes)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if ((b + 1) % (3600 * 5) == 0) {
            rss.push_back(ResidentKib("VmRSS:"));
            int files = 0;
            for (auto it = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot); auto &s : it)
                for (const QString &month :
                     QDir(folder + "/" + s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    files += int(QDir(folder + "/" + s + "/" + month)
                                     .entryList({QStringLiteral("*.wma")}, QDir::Files)
                                     .size());
            std::printf("%6lld %12.1f %10d\n", (long long)((b + 1) / (3600 * 5)),
                        double(rss.back()) / 1024, files);
            std::fflush(stdout);
        }
    }
    for (auto &engine : engines)
        engine->End();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const size_t half = rss.size() / 2;
    if (rss.size() >= 2)
        std::printf("growth over hours %zu..%zu: %+.2f MiB (%+.3f MiB an hour)\n", half, rss.size(),
                    double(rss.back() - rss[half - (half ? 1 : 0)]) / 1024,
                    double(rss.back() - rss[half - (half ? 1 : 0)]) / 1024 /
                        double(rss.size() - half));
    std::printf("peak RSS %.1f MiB, audio lost to full rings %llu bytes, %.0f s\n",
                double(ResidentKib("VmHWM:")) / 1024, (unsigned long long)sink.Overflow(), elapsed);
    return 0;
}
