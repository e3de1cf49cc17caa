// Seals a simulated archive: STATIONS stations, DAYS days of FILES recordings a day, each of
// BYTES bytes of noise, named and placed as the decks place them, and prints the CPU and the
// time that sealing took, all and per file.
// Usage: bench_seal FOLDER CONFIG_FOLDER STATIONS DAYS FILES BYTES
#include "Seal.h"
#include "SigningKey.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

#include <sys/resource.h>

namespace {
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char *argv[]) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s FOLDER CONFIG STATIONS DAYS FILES BYTES\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const TSigningKey key = TSigningKey::LoadOrMake(QString::fromLocal8Bit(argv[2]));
    const int stations = std::atoi(argv[3]), days = std::atoi(argv[4]), files = std::atoi(argv[5]);
    const qint64 bytes = std::atoll(argv[6]);
    QByteArray noise(int(bytes), Qt::Uninitialized);
    QRandomGenerator random(1);
    double cpu = 0, wall = 0;
    int sealed = 0;
    for (int s = 0; s < stations; ++s) {
        const QString station = QStringLiteral("EST%1").arg(s);
        for (int d = 0; d < days; ++d) {
            const QDate day = QDate(2026, 5, 1).addDays(d);
            const QString month =
                root + u'/' + station + u'/' + day.toString(QStringLiteral("yyyy MM"));
            QDir().mkpath(month);
            for (int f = 0; f < files; ++f) {
                const QString path =
                    QStringLiteral("%1/%2_%3_%4.wma")
                        .arg(month, station, day.toString("yyyyMMdd"),
                             QTime(0, 0).addSecs(f * 86400 / files).toString("HHmmss"));
                random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
                QFile out(path);
                out.open(QIODevice::WriteOnly);
                out.write(noise);
                out.close();
                const double c0 = CpuSeconds();
                QElapsedTimer t;
                t.start();
                Seal::SealRecording(path, QStringLiteral("span"), {}, key);
                wall += double(t.nsecsElapsed()) / 1e9;
                cpu += CpuSeconds() - c0;
                ++sealed;
            }
        }
    }
    std::printf("sealed %d files of %lld bytes: CPU %.3f s, time %.3f s; per file CPU %.2f ms, "
                "time %.2f ms\n",
                sealed, static_cast<long long>(bytes), cpu, wall, 1000 * cpu / sealed,
                1000 * wall / sealed);
    return 0;
}
