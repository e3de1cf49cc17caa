#include "ProgramTestUtil.h"
#include "PulseTestUtil.h"
#include "SigningKey.h"
#include "Verify.h"
#include "WebServer.h"
#include "WebUsers.h"
#include "web/HttpsClient.h"
#include "web/RawTls.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

namespace {

// A port nothing listens on now.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

// The real program, headless, recording one station across a change of files while its web
// server is attacked from 127.0.0.1 as a caller with no login would: every bound holds, the
// server still answers, and every recording is sealed.
class TestWebAttack : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    std::unique_ptr<THeadlessRun> FRun;
    int FPort = 0;
    qint64 FBaseRssKb = 0;

    QString Url(const QString &path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(FPort).arg(path);
    }
    THttpsReply Login(const QString &user, const QString &password, const QString &from = {}) {
        THttpsRequest r;
        r.Method = "POST";
        r.Url = Url("/api/sesion");
        r.CaFile = TWebServer::CertFile(FDir.path());
        r.Body = "usuario=" + QUrl::toPercentEncoding(user) +
                 "&clave=" + QUrl::toPercentEncoding(password);
        r.From = from;
        return Https(r);
    }
    // A line of the program's /proc status, in kB.
    qint64 StatusKb(const char *field) const {
        QFile f(QString("/proc/%1/status").arg(FRun->Pid()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(qsizetype(std::strlen(field)))
                    .trimmed()
                    .split(' ')
                    .first()
                    .toLongLong();
        return -1;
    }
    int OpenFiles() const {
        return int(QDir(QString("/proc/%1/fd").arg(FRun->Pid())).entryList(QDir::Files).size());
    }
    QString Log() const {
        QFile f(FDir.filePath("guardavoz.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The server still serves a login, within the time a login takes.
    bool Answers(const QString &from = {}) {
        return Login("ana", "ana-clave-1", from).Status == 200;
    }

private slots:
    void initTestCase() {
        // This process holds a thousand connections in one attack.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &files);
        FPort = FreePort();
        const QString program = InstallProgram(
            GUARDAVOZ_PROGRAM, FDir,
            "Min/Hora=0\nDispositivo=" + QByteArray::number(DeviceNumber("gv_a.monitor")),
            "WEBPUERTO=" + QByteArray::number(FPort) + "\nWEBDIRECCION=127.0.0.1\n");
        TWebUsers(TWebServer::UsersFile(FDir.path())).Set("ana", "admin", "ana-clave-1");
        FRun = std::make_unique<THeadlessRun>(program);
        QVERIFY(FRun->Start());
        QTRY_VERIFY_WITH_TIMEOUT(Log().contains("huella SHA-256 del certificado"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(RecordingUnderWay(FDir.filePath("rec")), 30000);
        QVERIFY(Answers());
        FBaseRssKb = StatusKb("VmRSS:");
        QVERIFY(FBaseRssKb > 0);
    }

    // Bodies and headers without end: the connection ends after a bounded part of them, and
    // the program keeps none of it.
    void endlessRequestsAreCut_data() {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("piece");
        QTest::newRow("chunked body")
            << QByteArray("POST /api/sesion HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n\r\n")
            << QByteArray("1000\r\n" + QByteArray(4096, 'a') + "\r\n");
        QTest::newRow("stated body")
            << QByteArray(
                   "POST /api/sesion HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000000\r\n\r\n")
            << QByteArray(4096, 'a');
        QTest::newRow("header lines") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n")
                                      << QByteArray("X-Relleno: " + QByteArray(100, 'b') + "\r\n");
        QTest::newRow("request line") << QByteArray("GET /") << QByteArray(4096, 'c');
    }
    void endlessRequestsAreCut() {
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, piece);
        TRawTls attacker;
        QVERIFY(attacker.Connect("127.0.0.1", FPort));
        qint64 sent = 0;
        bool open = attacker.Send(opening);
        while (open && sent < 256LL * 1024 * 1024) {
            open = attacker.Send(piece);
            sent += piece.size();
        }
        // Cut after what the bound and the sockets' buffers hold, far from the 256 MiB sent.
        QVERIFY2(!open && sent < 16LL * 1024 * 1024, qPrintable(QString::number(sent)));
        QVERIFY(Answers());
        const qint64 grown = StatusKb("VmRSS:") - FBaseRssKb;
        QVERIFY2(grown < 64 * 1024, qPrintable(QString("%1 kB").arg(grown)));
    }

    // Connections that say nothing: a thousand from one address take sixteen places, each cut
    // within the request's time, and the rest are refused at once; more from many addresses
    // never take more open files than the bound. Logins from elsewhere pass meanwhile.
    void idleConnectionsAreBoundedAndCut() {
        const int before = OpenFiles();
        std::vector<std::unique_ptr<TRawTls>> one, many;
        for (int i = 0; i < 800; ++i) {
            auto c = std::make_unique<TRawTls>();
            if (c->ConnectPlain("127.0.1.1", FPort))
                one.push_back(std::move(c));
        }
        QVERIFY(Answers());
        for (int i = 0; i < 300; ++i) {
            auto c = std::make_unique<TRawTls>();
            const QByteArray from = "127.0.7." + QByteArray::number(1 + i / 15);
            if (c->ConnectPlain(from.constData(), FPort))
                many.push_back(std::move(c));
        }
        QTest::qWait(1000);
        const int during = OpenFiles();
        QVERIFY2(during - before <= 256 + 16,
                 qPrintable(QString("%1 → %2 archivos abiertos").arg(before).arg(during)));
        many.clear();
        // Each is cut 20 s after it began; 15 s of silence would end it too.
        int closed = 0;
        QElapsedTimer waited;
        waited.start();
        for (auto &c : one)
            closed += c->ClosedByServer(int(std::max<qint64>(1, 30000 - waited.elapsed())));
        QCOMPARE(closed, int(one.size()));
        QVERIFY(Answers());
    }

    // Slow requests (a header line every 2 s) from one address hold their own connections and
    // no more: every login from elsewhere passes meanwhile, and each slow one is cut.
    void slowRequestsHoldNothingButThemselves() {
        std::atomic<bool> stop{false};
        std::atomic<int> cut{0}, started{0};
        std::vector<std::thread> slow;
        for (int i = 0; i < 16; ++i)
            slow.emplace_back([&] {
                TRawTls c;
                if (!c.Connect("127.0.0.2", FPort))
                    return;
                ++started;
                bool open = c.Send("GET / HTTP/1.1\r\nHost: x\r\n");
                QElapsedTimer t;
                t.start();
                while (open && !stop && t.elapsed() < 40000) {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    open = c.Send("X-Lento: 1\r\n");
                }
                if (!open && t.elapsed() < 40000)
                    ++cut;
            });
        QTRY_COMPARE_WITH_TIMEOUT(started.load(), 16, 20000);
        int passed = 0;
        for (int i = 0; i < 12; ++i)
            passed += Answers();
        QCOMPARE(passed, 12);
        for (std::thread &t : slow)
            t.join();
        QCOMPARE(cut.load(), 16);
    }

    // Wrong passwords at once: checked two at a time (the memory the checks take stays
    // bounded), and from one address for one name only five are checked at all.
    void passwordsAtOnceAreBounded() {
        const qint64 peakBefore = StatusKb("VmHWM:");
        auto burst = [&](auto from) {
            std::vector<std::future<long>> replies;
            for (int i = 0; i < 16; ++i)
                replies.push_back(std::async(std::launch::async, [&, i] {
                    return Login("ana", "no-es-la-clave", from(i)).Status;
                }));
            std::vector<long> statuses;
            for (auto &r : replies)
                statuses.push_back(r.get());
            return statuses;
        };
        const auto spread = burst([](int i) { return QString("127.0.2.%1").arg(i + 1); });
        QCOMPARE(std::count(spread.begin(), spread.end(), 401L), 16L);
        const qint64 peak = StatusKb("VmHWM:") - peakBefore;
        // Two checks of 64 MiB each, and room for the rest; sixteen at once took ~1 GB.
        QVERIFY2(peak < 200 * 1024, qPrintable(QString("%1 kB").arg(peak)));
        const auto one = burst([](int) { return QString("127.0.3.1"); });
        QCOMPARE(std::count(one.begin(), one.end(), 401L), 5L);
        QCOMPARE(std::count(one.begin(), one.end(), 429L), 11L);
        // Refused to that address only: ana logs in from elsewhere.
        QVERIFY(Answers());
    }

    // An unknown name is answered as slowly as a known one with a wrong password: the time
    // does not tell which names exist.
    void unknownNamesTakeAsLong() {
        auto median = [&](const QString &name, int address) {
            std::vector<qint64> ms;
            for (int i = 0; i < 4; ++i) {
                QElapsedTimer t;
                t.start();
                Login(name, "no-es-la-clave", QString("127.0.%1.%2").arg(address).arg(i + 1));
                ms.push_back(t.elapsed());
            }
            std::sort(ms.begin(), ms.end());
            return (ms[1] + ms[2]) / 2;
        };
        const qint64 known = median("ana", 5), unknown = median("nadie", 6);
        QVERIFY2(unknown * 10 >= known * 6,
                 qPrintable(QString("desconocido %1 ms, conocido %2 ms").arg(unknown).arg(known)));
    }

    // A flood of refused requests is logged once, with its count later: the log keeps its
    // older lines (the certificate's fingerprint among them).
    void aFloodOfRefusalsKeepsTheLog() {
        THttpsRequest r;
        r.Url = Url("/api/estaciones");
        r.CaFile = TWebServer::CertFile(FDir.path());
        r.User = "ana";
        r.Password = "no-es-la-clave";
        r.From = "127.0.4.1";
        int refused = 0;
        for (int i = 0; i < 400; ++i) {
            const long status = Https(r).Status;
            refused += status == 401 || status == 429;
        }
        QCOMPARE(refused, 400);
        const QString log = Log();
        QVERIFY(log.contains("huella SHA-256 del certificado"));
        QVERIFY2(log.count("127.0.4.1") <= 2, qPrintable(log));
    }

    // Through all of it the station was recorded across a change of files, and every
    // recording is sealed once the program ends.
    void theRecordingWentOnSealed() {
        const QStringList first = RecordingsUnder(FDir.filePath("rec"));
        QVERIFY(!first.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(RecordingsUnder(FDir.filePath("rec")).size() >= 2, 70000);
        ::kill(FRun->Pid(), SIGTERM);
        QVERIFY(FRun->Process().waitForFinished(30000));
        QCOMPARE(FRun->Process().exitCode(), 0);
        const TVerifyReport report = VerifyPath(
            FDir.filePath("rec"), TSigningKey::LoadPublic(TSigningKey::PublicFile(FDir.path())));
        QVERIFY2(report.Ok() && report.Sealed == report.Recordings,
                 qPrintable(report.Problems.join('\n') + report.Summary()));
        const QString log = Log();
        QVERIFY2(log.contains(QRegularExpression("127\\.0\\.4\\.1.*\\(y \\d+ veces más")),
                 qPrintable(log));
    }
};

int main(int argc, char *argv[]) {
    // A write to a connection the server cut is an error to see, not a signal that ends us.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    TestWebAttack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webattack.moc"
