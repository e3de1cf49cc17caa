#include "ActivityLog.h"
#include "AudioLib.h"
#include "AudioTestUtil.h"
#include "Deck1Frm.h"
#include "DeckRecorder.h"
#include "Exporter.h"
#include "ModalDismisser.h"
#include "ProgramLog.h"
#include "PulseTestUtil.h"
#include "RecordingSpan.h"
#include "SigningKey.h"
#include "StationBoard.h"
#include "Verify.h"
#include "WebAuth.h"
#include "WebServer.h"
#include "WebUsers.h"
#include "web/HttpsClient.h"
#include "web/WebTestUtil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

// The web server against a deck that records a null sink: logins, the API, the audio as the
// export hands it over, hostile requests, the listeners' limit and a real browser.
using namespace WebTest;

class TestWeb : public QObject {
    Q_OBJECT

    TModalDismisser FDismisser;
    QTemporaryDir FDir;
    std::unique_ptr<TOffsetClock> FClock;       // the deck's
    std::unique_ptr<TOffsetClock> FServerClock; // the server's: moved for sessions that expire
    std::unique_ptr<TfrmDeck1> FDeck;
    std::unique_ptr<TSignalPlayer> FPlayer;
    TStationBoard FBoard;
    std::unique_ptr<TWebServer> FServer;
    QTimer FPublish;
    QDateTime FStart;

    QString Conf() const { return FDir.filePath("conf"); }
    // A server of the test's settings on any port, with the station's own certificate and key.
    TWebServer::TContext ContextWith(const QString &cert, const QString &key) {
        TWebServer::TContext context;
        context.Settings.Address = "127.0.0.1";
        context.Settings.CertFile = cert;
        context.Settings.KeyFile = key;
        context.ConfigFolder = Conf();
        context.Board = &FBoard;
        context.Clock = FServerClock.get();
        context.HostName = "prueba.local";
        context.AnyPort = true;
        return context;
    }
    QString Url(const QString &path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(FServer->Port()).arg(path);
    }
    // A request on a thread of its own while this thread keeps the deck's timers running.
    THttpsReply Call(THttpsRequest r) {
        if (!r.Url.startsWith("http"))
            r.Url = Url(r.Url);
        r.CaFile = TWebServer::CertFile(Conf());
        auto reply = std::async(std::launch::async, [r] { return Https(r); });
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        return reply.get();
    }
    THttpsReply Get(const QString &path, const QByteArray &cookie) {
        THttpsRequest r;
        r.Url = path;
        r.Cookie = cookie;
        return Call(r);
    }
    THttpsReply Login(const QString &user, const QString &password, const QString &from = {}) {
        THttpsRequest r;
        r.Method = "POST";
        r.Url = "/api/sesion";
        r.Body = "usuario=" + QUrl::toPercentEncoding(user) +
                 "&clave=" + QUrl::toPercentEncoding(password);
        r.From = from;
        return Call(r);
    }
    QByteArray Cookie(const THttpsReply &reply) {
        return reply.Headers.value("set-cookie").split(';').first();
    }
    static QJsonObject Json(const THttpsReply &reply) {
        return QJsonDocument::fromJson(reply.Body).object();
    }
    void WaitForDeck(const QDateTime &until) {
        while (FClock->Now() < until)
            QTest::qWait(50);
    }
    QString Log() const {
        QFile f(FDir.filePath("guardavoz.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(Conf()));
        QVERIFY(QDir().mkpath(FDir.filePath("rec")));
        SetProgramLogFile(FDir.filePath("guardavoz.log"));
        TWebUsers users(TWebServer::UsersFile(Conf()));
        users.Set("oye", "escucha", "oye-clave-1");
        users.Set("jefa", "admin", "jefa-clave-1");
        users.Set("otro", "escucha", "otro-clave-1");
        users.Set("dos", "escucha", "dos palabras+1");
        QVERIFY(OwnerOnly(TWebServer::UsersFile(Conf())));

        // Bursts 16 s apart; the change of files comes 12 s after the start.
        const int in = TSignalPlayer::Rate;
        std::vector<std::int16_t> signal(size_t(in) * 30 * 2, 0);
        for (double at : {6.0, 22.0}) {
            const size_t start = size_t(at * in);
            const int length = in / 50;
            for (int i = 0; i < length; ++i) {
                const double phase = 2 * M_PI * (500.0 + 8.0 * i) * i / in;
                const auto v = std::int16_t(20000 * std::sin(M_PI * i / length) * std::sin(phase));
                signal[(start + size_t(i)) * 2] = signal[(start + size_t(i)) * 2 + 1] = v;
            }
        }
        FStart = QDateTime(QDate(2026, 5, 17), QTime(10, 4, 48));
        FClock = std::make_unique<TOffsetClock>(FStart);
        FServerClock = std::make_unique<TOffsetClock>(FStart);
        const QString ini = FDir.filePath("Conf0.ini");
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[CONFIG]\nRuta=" + QFile::encodeName(FDir.filePath("rec")) +
                "\nMin/Hora=0\nEstaci\xf3n1=XH111\n" + On("gv_c"));
        f.close();
        FDeck = std::make_unique<TfrmDeck1>(nullptr, 0, ini, FClock.get());
        SetNow(*FClock, FStart);
        SetNow(*FServerClock, FStart);
        FDeck->TimerTimer();
        QVERIFY(FDeck->Recorder()->Running());
        FPlayer = std::make_unique<TSignalPlayer>("gv_c", signal);
        QVERIFY(FPlayer->Ok());

        TWebServer::TContext context;
        context.Settings.Address = "127.0.0.1";
        context.Settings.MaxListeners = 2;
        context.ConfigFolder = Conf();
        context.Board = &FBoard;
        context.Clock = FServerClock.get();
        context.HostName = "prueba.local";
        context.AnyPort = true;
        FServer = std::make_unique<TWebServer>(context);
        QString error;
        QVERIFY2(FServer->Start(error), qPrintable(error));
        // The certificate made at first start: its key for its owner alone.
        QVERIFY(OwnerOnly(TWebServer::KeyFile(Conf())));
        QVERIFY(
            Log().contains(QRegularExpression("huella SHA-256 del certificado: ([0-9A-F]{2}:){31}"
                                              "[0-9A-F]{2}")));
        connect(&FPublish, &QTimer::timeout, this,
                [this] { FBoard.Publish(FDeck->StationStates()); });
        FPublish.start(300);
        FBoard.Publish(FDeck->StationStates());
    }

    void cleanupTestCase() {
        FServer.reset();
        FPublish.stop();
        if (FDeck)
            FDeck->chkDesactivar->setChecked(true);
        FDeck.reset();
        FPlayer.reset();
    }

    // A certificate's key that any user of the machine can read is refused, and the web stays
    // off saying why.
    void aKeyOthersCanReadIsRefused() {
        const QString key = FDir.filePath("abierta.key"), cert = FDir.filePath("abierta.pem");
        QVERIFY(QFile::copy(TWebServer::KeyFile(Conf()), key));
        QVERIFY(QFile::copy(TWebServer::CertFile(Conf()), cert));
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther));
        const TWebServer::TContext context = ContextWith(cert, key);
        TWebServer open(context);
        QString error;
        QVERIFY(!open.Start(error));
        QVERIFY2(error.contains("la puede leer cualquier usuario del equipo"), qPrintable(error));
    }

    // A station's own RSA certificate: TLS 1.2 is spoken with forward secrecy only (no static
    // RSA, no CBC), TLS 1.3 as it is, and older versions not at all.
    void onlySuitesWithForwardSecrecy() {
        const QString key = FDir.filePath("rsa.key"), cert = FDir.filePath("rsa.pem");
        QProcess make;
        make.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                               "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"});
        QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
        const TWebServer::TContext context = ContextWith(cert, key);
        TWebServer rsa(context);
        QString error;
        QVERIFY2(rsa.Start(error), qPrintable(error));
        const struct {
            QStringList Options;
            bool Spoken;
        } cases[] = {
            {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
            {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
            {{"-tls1_3"}, true},
            {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},    // static RSA
            {{"-tls1_2", "-cipher", "AES256-SHA"}, false},           // static RSA, CBC
            {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false}, // CBC
            {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
        };
        for (const auto &c : cases) {
            QProcess client;
            client.start("openssl", QStringList{"s_client", "-connect",
                                                QString("127.0.0.1:%1").arg(rsa.Port())} +
                                        c.Options);
            client.closeWriteChannel();
            QVERIFY(client.waitForFinished(30000));
            const QString said = QString::fromUtf8(client.readAll());
            const bool spoken = said.contains(QRegularExpression("Cipher is [A-Z]"));
            QVERIFY2(spoken == c.Spoken, qPrintable(c.Options.join(' ') + "\n" + said));
        }
    }

    // An account whose password or role changes, or that is made again, loses its sessions
    // and its remembered Basic login at once.
    void aChangedAccountEndsItsSessions() {
        TWebUsers users(TWebServer::UsersFile(Conf()));
        users.Set("cambia", "escucha", "primera-1");
        const QByteArray cookie = Cookie(Login("cambia", "primera-1"));
        THttpsRequest basic;
        basic.Url = "/api/sesion";
        basic.User = "cambia";
        basic.Password = "primera-1";
        QCOMPARE(Call(basic).Status, 200L);
        QCOMPARE(Get("/api/sesion", cookie).Status, 200L);
        users.Set("cambia", "escucha", "segunda-1");
        QCOMPARE(Get("/api/sesion", cookie).Status, 401L);
        QCOMPARE(Call(basic).Status, 401L);
        basic.Password = "segunda-1";
        QCOMPARE(Call(basic).Status, 200L);
        const QByteArray second = Cookie(Login("cambia", "segunda-1"));
        QCOMPARE(Get("/api/sesion", second).Status, 200L);
        users.Set("cambia", "admin", "segunda-1"); // the same password, another role
        QCOMPARE(Get("/api/sesion", second).Status, 401L);
        const QByteArray third = Cookie(Login("cambia", "segunda-1"));
        QVERIFY(users.Remove("cambia"));
        users.Set("cambia", "admin", "segunda-1"); // made again as it was
        QCOMPARE(Get("/api/sesion", third).Status, 401L);
        QCOMPARE(Call(basic).Status, 200L);
        QVERIFY(users.Remove("cambia"));
    }

    // The page's login and the scripts' Basic: good, wrong, locked out by name and by address,
    // a session that ends after 12 hours idle, and a logout.
    void logins() {
        QCOMPARE(Get("/api/estaciones", {}).Status, 401L);
        const THttpsReply good = Login("oye", "oye-clave-1");
        QCOMPARE(good.Status, 200L);
        const QByteArray setCookie = good.Headers.value("set-cookie");
        for (const char *attribute : {"HttpOnly", "Secure", "SameSite=Strict", "Path=/"})
            QVERIFY2(setCookie.contains(attribute), setCookie.constData());
        const QByteArray cookie = Cookie(good);
        QCOMPARE(Json(Get("/api/sesion", cookie))["rol"].toString(), QString("escucha"));
        QCOMPARE(Login("oye", "otra-cosa").Status, 401L);
        // As the page's form sends it: a space as "+", a "+" as "%2B".
        THttpsRequest form;
        form.Method = "POST";
        form.Url = "/api/sesion";
        form.Body = "usuario=dos&clave=dos+palabras%2B1";
        QCOMPARE(Call(form).Status, 200L);
        // Only the server's own page may log a browser in.
        form.Headers = {"Origin: https://sitio-ajeno.example"};
        QCOMPARE(Call(form).Status, 403L);
        form.Headers = {"Origin: https://127.0.0.1:" + QByteArray::number(FServer->Port())};
        QCOMPARE(Call(form).Status, 200L);
        QVERIFY(Log().contains("Web: inicio de sesión fallido de oye desde 127.0.0.1"));

        // Five failures for a name refuse it a minute to the address that failed, password or
        // not; anyone else still logs in under it.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Login("otro", "mala", "127.0.0.2").Status, 401L);
        QCOMPARE(Login("otro", "otro-clave-1", "127.0.0.2").Status, 429L);
        QCOMPARE(Login("otro", "otro-clave-1", "127.0.0.4").Status, 200L);
        THttpsRequest basic;
        basic.Url = "/api/sesion";
        basic.User = "otro";
        basic.Password = "otro-clave-1";
        basic.From = "127.0.0.2";
        QCOMPARE(Call(basic).Status, 429L);
        basic.From.clear();
        QCOMPARE(Call(basic).Status, 200L);
        // …and twenty for an address refuse that address, whatever the names.
        for (int i = 0; i < TLoginGuard::MaxAddressFailures; ++i)
            QCOMPARE(Login(QString("nadie%1").arg(i), "x", "127.0.0.3").Status, 401L);
        QCOMPARE(Login("oye", "oye-clave-1", "127.0.0.3").Status, 429L);
        QCOMPARE(Login("oye", "oye-clave-1", "127.0.0.5").Status, 200L);
        FServerClock->Shift(61000);
        QCOMPARE(Login("otro", "otro-clave-1", "127.0.0.2").Status, 200L);
        QCOMPARE(Login("oye", "oye-clave-1", "127.0.0.3").Status, 200L);
        FServerClock->Shift(-61000);

        basic.User = "jefa";
        basic.Password = "jefa-clave-1";
        QCOMPARE(Json(Call(basic))["rol"].toString(), QString("admin"));
        basic.Password = "jefa-clave-2";
        const THttpsReply refused = Call(basic);
        QCOMPARE(refused.Status, 401L);
        QVERIFY(refused.Headers.value("www-authenticate").startsWith("Basic"));

        // Idle for 11 hours twice is still a session; 12 hours and a second is not.
        const QByteArray kept = Cookie(Login("oye", "oye-clave-1"));
        for (int i = 0; i < 2; ++i) {
            FServerClock->Shift(11 * 3600 * 1000LL);
            QCOMPARE(Get("/api/sesion", kept).Status, 200L);
        }
        FServerClock->Shift(12 * 3600 * 1000LL + 1000);
        QCOMPARE(Get("/api/sesion", kept).Status, 401L);
        QCOMPARE(Get("/api/sesion", cookie).Status, 401L);
        FServerClock->Shift(-(34 * 3600 * 1000LL + 1000));
        QCOMPARE(Get("/api/sesion", kept).Status, 401L);

        const QByteArray out = Cookie(Login("oye", "oye-clave-1"));
        THttpsRequest logout;
        logout.Method = "DELETE";
        logout.Url = "/api/sesion";
        logout.Cookie = out;
        QCOMPARE(Call(logout).Status, 200L);
        QCOMPARE(Get("/api/sesion", out).Status, 401L);
    }

    // The stations, a day's spans and gaps, the metrics for an admin only, the page and its
    // headers; plain HTTP on the port gets nothing.
    void stationsDaysAndMetrics() {
        const QByteArray oye = Cookie(Login("oye", "oye-clave-1"));
        const QByteArray jefa = Cookie(Login("jefa", "jefa-clave-1"));
        QTRY_VERIFY_WITH_TIMEOUT(!FDeck->Recorder()->FileName(0).isEmpty(), 10000);
        QTest::qWait(700);
        const QJsonArray stations = Json(Get("/api/estaciones", oye))["estaciones"].toArray();
        QCOMPARE(stations.size(), 1);
        const QJsonObject st = stations.at(0).toObject();
        QCOMPARE(st["estacion"].toString(), QString("XH111"));
        QCOMPARE(st["cabina"].toInt(), 1);
        QCOMPARE(st["estado"].toString(), QString("grabando"));
        // The first file, or on a slow machine already the one begun at the change of files.
        QVERIFY2(QRegularExpression("^XH111_20260517_10(04[45][0-9]|0500)\\.wma$")
                     .match(st["archivo"].toString())
                     .hasMatch(),
                 qPrintable(st["archivo"].toString()));
        QVERIFY(st["problema"].isNull());
        QCOMPARE(st["perdidaSinVer"].toBool(true), false);

        // Lost audio marked as seen: an administrator's act, on a station the decks name.
        auto markSeen = [&](const QByteArray &cookie, const QByteArray &station) {
            THttpsRequest r;
            r.Method = "POST";
            r.Url = "/api/visto";
            r.Cookie = cookie;
            r.Body = "estacion=" + station;
            return Call(r).Status;
        };
        QCOMPARE(markSeen(oye, "XH111"), 403L);
        QCOMPARE(markSeen(jefa, "NADIE"), 404L);
        QCOMPARE(markSeen(jefa, "xh111"), 200L);
        QFile marks(TLossAcknowledgements::File(Conf()));
        QVERIFY(marks.open(QIODevice::ReadOnly));
        QVERIFY(marks.readAll().startsWith("XH111\t"));
        QVERIFY(Log().contains("Web: jefa marcó como vista la pérdida de audio de XH111"));
        // Audio lost to a slow disk lies on the day's bar.
        TSpanHistory(TWebServer::LossFile(Conf()))
            .Add("XH111", FStart.addSecs(-600), FStart.addSecs(-590));

        // Listed once its first audio is on the disk.
        QJsonObject day;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(day = Json(Get("/api/grabaciones?estacion=xh111&dia=2026-05-17", oye)))["grabaciones"]
                 .toArray()
                 .isEmpty(),
            10000);
        const QJsonArray spans = day["grabaciones"].toArray();
        QVERIFY(QRegularExpression("^XH111_20260517_1004[45][0-9]\\.wma$")
                    .match(spans.at(0)["archivo"].toString())
                    .hasMatch());
        const QJsonArray gaps = day["huecos"].toArray();
        QVERIFY(!gaps.isEmpty());
        QVERIFY(gaps.at(0)["inicio"].toString().startsWith("2026-05-17T00:00:00.000+02:00"));
        QCOMPARE(gaps.at(0)["fin"].toString(), spans.at(0)["inicio"].toString());
        const QJsonArray losses = day["perdidas"].toArray();
        QCOMPARE(losses.size(), 1);
        QCOMPARE(losses.at(0)["inicio"].toString(), QString("2026-05-17T09:54:48.000+02:00"));
        QCOMPARE(losses.at(0)["fin"].toString(), QString("2026-05-17T09:54:58.000+02:00"));

        QCOMPARE(Get("/metrics", oye).Status, 403L);
        QCOMPARE(Get("/api/actividad", oye).Status, 403L);
        const THttpsReply metrics = Get("/metrics", jefa);
        QCOMPARE(metrics.Status, 200L);
        for (const char *line :
             {"guardavoz_grabando{estacion=\"XH111\",cabina=\"1\"} 1\n",
              "# TYPE guardavoz_bytes_escritos_total counter\n",
              "guardavoz_silencio{estacion=\"XH111\",cabina=\"1\"} 0\n",
              "guardavoz_segundos_sin_muestras{estacion=\"XH111\",cabina=\"1\"} 0\n",
              "guardavoz_oyentes 0\n", "guardavoz_avisos_fallidos_total 0\n"})
            QVERIFY2(metrics.Body.contains(line), line);

        const THttpsReply page = Get("/", {});
        QCOMPARE(page.Status, 200L);
        QVERIFY(page.Body.contains("<html lang=\"es\">"));
        QVERIFY(page.Headers.value("content-security-policy").contains("frame-ancestors 'none'"));
        QCOMPARE(page.Headers.value("x-content-type-options"), QByteArray("nosniff"));
        for (const char *path : {"/nada", "/web/", "/app.js/../index.html", "/.."})
            QCOMPARE(Get(path, oye).Status, 404L);
        THttpsRequest plain;
        plain.Url = QStringLiteral("http://127.0.0.1:%1/").arg(FServer->Port());
        plain.MaxSeconds = 5;
        QCOMPARE(Call(plain).Status, 0L);
    }

    // 30 s that end inside the file being recorded, a few seconds before now, from the first
    // whole second of the recording: the same samples, to the last one, as the export gives;
    // a byte range of it; as MP3, the same moments.
    void audioAsTheExportHasIt() {
        const QByteArray oye = Cookie(Login("oye", "oye-clave-1"));
        QTRY_VERIFY_WITH_TIMEOUT(FDeck->Recorder()->FileName(0).startsWith("XH111_20260517_1005"),
                                 30000);
        QString opening;
        for (const QString &name : QDir(FDir.filePath("rec/XH111/2026 05")).entryList({"*.wma"}))
            if (name < FDeck->Recorder()->FileName(0))
                opening = FDir.filePath("rec/XH111/2026 05/" + name);
        const TRecordingSpan span = ReadRecordingSpan(opening.toStdString());
        QVERIFY2(span.Known, qPrintable(opening));
        const QDateTime from = QDateTime::fromMSecsSinceEpoch(span.FirstMs / 1000 * 1000 + 1000);
        WaitForDeck(from.addSecs(33));
        const QString desde = from.toString("yyyy-MM-ddTHH:mm:ss");
        const QString query = "/api/audio?estacion=XH111&desde=" + desde + "&segundos=30";
        const THttpsReply wav = Get(query + "&formato=wav", oye);
        QCOMPARE(wav.Status, 200L);
        QCOMPARE(wav.Headers.value("content-type"), QByteArray("audio/wav"));
        QCOMPARE(qint64(WavSamples(wav.Body).size()), qint64(30) * 44100);
        QCOMPARE(wav.Headers.value("x-guardavoz-huecos"), QByteArray());

        TExportRequest request;
        request.Station = "XH111";
        request.StationFolders = {FDir.filePath("rec/XH111")};
        request.Start = from;
        request.Seconds = 30;
        request.Output = FDir.filePath("clip.wav");
        const TExportResult exported = ExportRange(request, FClock->Now());
        QVERIFY2(exported.Ok, qPrintable(exported.Error));
        const std::vector<std::int16_t> web = WavSamples(wav.Body);
        QVERIFY(web == ReadWav(request.Output.toStdString()));
        // It says of itself what the export says: the range, no gaps, its sealed sources.
        QFile exportedFile(request.Output);
        QVERIFY(exportedFile.open(QIODevice::ReadOnly));
        const QString described = WavComment(exportedFile.readAll());
        QVERIFY2(described.startsWith("XH111 desde " + from.toString("yyyy-MM-dd HH:mm:ss") +
                                      " durante 30 s; huecos: ninguno; fuentes: XH111_20260517_"),
                 qPrintable(described));
        QCOMPARE(WavComment(wav.Body), described);
        std::vector<float> heard(web.begin(), web.end());
        const auto [a, b] = TwoBursts(heard);
        QVERIFY2(std::abs(std::int64_t(b - a) - 16 * 44100) <= 44,
                 qPrintable(QString::number(std::int64_t(b - a))));

        THttpsRequest range;
        range.Url = query;
        range.Cookie = oye;
        range.Range = "1000-4999";
        const THttpsReply part = Call(range);
        QCOMPARE(part.Status, 206L);
        QCOMPARE(part.Body, wav.Body.mid(1000, 4000));
        QCOMPARE(part.Headers.value("content-range"),
                 QByteArray("bytes 1000-4999/") + QByteArray::number(wav.Body.size()));
        for (const qint64 at : {qint64(wav.Body.size()), qint64(wav.Body.size()) + 1000}) {
            range.Range = QByteArray::number(at) + "-";
            const THttpsReply past = Call(range);
            QCOMPARE(past.Status, 416L);
            QCOMPARE(past.Headers.value("content-range"),
                     "bytes */" + QByteArray::number(wav.Body.size()));
        }
        // Time that has not come yet is not served: the range ends now.
        const QString untilNow = "/api/audio?estacion=XH111&desde=" + desde + "&segundos=3600";
        const THttpsReply now = Get(untilNow, oye);
        QCOMPARE(now.Status, 200L);
        const qint64 served = qint64(WavSamples(now.Body).size()) / 44100;
        // However slow the steps before it were: far from the hour asked for.
        QVERIFY2(served >= 33 && served < 600, qPrintable(QString::number(served)));

        const THttpsReply mp3 = Get(query + "&formato=mp3&descargar=1", oye);
        QCOMPARE(mp3.Status, 200L);
        QVERIFY(mp3.Body.startsWith("ID3\x04"));
        QVERIFY(mp3.Body.left(4000).contains(described.toUtf8()));
        QCOMPARE(mp3.Headers.value("content-type"), QByteArray("audio/mpeg"));
        QCOMPARE(mp3.Headers.value("content-disposition"),
                 "attachment; filename=\"XH111_20260517_" + from.toString("HHmmss").toUtf8() +
                     "_30s.mp3\"");
        QFile out(FDir.filePath("clip.mp3"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(mp3.Body);
        out.close();
        const TDecoded decoded = DecodeFile(out.fileName().toStdString());
        QCOMPARE(decoded.Rate, 44100);
        QVERIFY2(std::abs(decoded.Seconds() - 30.0) < 0.1,
                 qPrintable(QString::number(decoded.Seconds())));
        // The same moments: each burst lies at the same lag from the WAV's (the encoder's delay).
        const std::vector<float> &coded = decoded.Samples[0];
        auto lagAt = [&](size_t at) {
            std::int64_t best = 0;
            double bestScore = -1;
            for (std::int64_t lag = -3000; lag <= 3000; ++lag) {
                double score = 0;
                for (size_t i = at - 500; i < at + 500; ++i)
                    if (std::int64_t(i) + lag >= 0 && size_t(std::int64_t(i) + lag) < coded.size())
                        score += double(heard[i]) * double(coded[size_t(std::int64_t(i) + lag)]);
                if (score > bestScore) {
                    bestScore = score;
                    best = lag;
                }
            }
            return best;
        };
        const std::int64_t first = lagAt(a), second = lagAt(b);
        QVERIFY2(first == second && std::abs(first) < 2400,
                 qPrintable(QString("%1 %2").arg(first).arg(second)));

        // Browsers ask for media from its first byte on: a stream of unknown length is sent whole.
        THttpsRequest fromStart;
        fromStart.Url = query + "&formato=mp3";
        fromStart.Cookie = oye;
        fromStart.Range = "0-";
        const THttpsReply whole = Call(fromStart);
        QCOMPARE(whole.Status, 200L);
        QCOMPARE(whole.Body.size(), mp3.Body.size());

        // Nothing recorded then: no file of silence passes for a recording.
        QCOMPARE(Get("/api/audio?estacion=XH111&desde=2026-05-16T10:00:00&segundos=60", oye).Status,
                 404L);
        const QByteArray jefa = Cookie(Login("jefa", "jefa-clave-1"));
        // Each stream's line, once it ended, says what was asked and what was handed over: the
        // whole 30 s, the 4000 bytes of a range (no whole second), the hour cut at now.
        auto sent = [&](const QString &asked, const QString &format) {
            QStringList found;
            for (const QJsonValue &line : Json(Get("/api/actividad", jefa))["actividad"].toArray())
                if (line["segundos"].toString() == asked && line["formato"].toString() == format)
                    found << line["enviados"].toString();
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(sent("30", "wav"), QStringList({"30", "0", "0", "0"}), 5000);
        const QStringList hour = sent("3600", "wav");
        QCOMPARE(hour.size(), 1);
        QVERIFY2(hour[0].toInt() >= 33 && hour[0].toInt() < 600, qPrintable(hour[0]));
        QCOMPARE(sent("30", "mp3"), QStringList({"30", "30"}));
        const QString activity = QString::fromUtf8(Get("/api/actividad", jefa).Body);
        QVERIFY2(activity.contains("\"tipo\":\"descarga\"") &&
                     activity.contains("\"tipo\":\"escucha\"") &&
                     activity.contains("\"usuario\":\"oye\"") &&
                     activity.contains("\"desde\":\"" + desde + "+02:00\""),
                 qPrintable(activity));
    }

    void hostileParameters_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<long>("status");
        const QString ok = "&desde=2026-05-17T10:04:51&segundos=10";
        QTest::newRow("up") << "/api/audio?estacion=..%2FXH111" + ok << 404L;
        QTest::newRow("up, encoded dots")
            << "/api/audio?estacion=%2E%2E%2F%2E%2E%2Fetc" + ok << 404L;
        QTest::newRow("NUL") << "/api/audio?estacion=XH111%00" + ok << 404L;
        QTest::newRow("another station") << "/api/audio?estacion=XH999" + ok << 404L;
        QTest::newRow("no station") << "/api/audio?desde=2026-05-17T10:04:51&segundos=10" << 400L;
        QTest::newRow("25 hours")
            << "/api/audio?estacion=XH111&desde=2026-05-17T10:04:51&segundos=90000" << 400L;
        QTest::newRow("no seconds")
            << "/api/audio?estacion=XH111&desde=2026-05-17T10:04:51&segundos=0" << 400L;
        QTest::newRow("seconds as text")
            << "/api/audio?estacion=XH111&desde=2026-05-17T10:04:51&segundos=diez" << 400L;
        QTest::newRow("skipped by the clocks")
            << "/api/audio?estacion=XH111&desde=2026-03-29T02:30:00&segundos=10" << 400L;
        QTest::newRow("not a time") << "/api/audio?estacion=XH111&desde=ayer&segundos=10" << 400L;
        QTest::newRow("NUL in the time")
            << "/api/audio?estacion=XH111&desde=2026-05-17T10:04:51%00&segundos=10" << 400L;
        QTest::newRow("future") << "/api/audio?estacion=XH111&desde=2030-01-01T00:00:00&segundos=10"
                                << 400L;
        QTest::newRow("format") << "/api/audio?estacion=XH111" + ok + "&formato=exe" << 400L;
        QTest::newRow("day") << "/api/grabaciones?estacion=XH111&dia=2026-02-30" << 400L;
        QTest::newRow("day up") << "/api/grabaciones?estacion=../../etc&dia=2026-05-17" << 404L;
        QTest::newRow("live elsewhere") << "/api/vivo?estacion=%2Fdev%2Fzero" << 404L;
        QTest::newRow("long") << "/api/estaciones?x=" + QString(20000, 'a') << 414L;
    }
    // Hostile parameters are refused before any path is made of them.
    void hostileParameters() {
        QFETCH(QString, path);
        QFETCH(long, status);
        static QByteArray cookie;
        if (cookie.isEmpty())
            cookie = Cookie(Login("oye", "oye-clave-1"));
        const THttpsReply reply = Get(path, cookie);
        QCOMPARE(reply.Status, status);
        if (status != 414)
            QVERIFY2(!Json(reply)["error"].toString().isEmpty(), reply.Body.constData());
    }

    // Two live listeners fill WEBOYENTES (2 here): one more is refused in Spanish, and the deck
    // records on without losing a sample. Live audio flows as it is captured.
    void listenersOverTheLimitAreRefused() {
        const QByteArray oye = Cookie(Login("oye", "oye-clave-1"));
        std::atomic<bool> stop{false};
        std::atomic<qint64> received[2] = {0, 0};
        // What the first listener got, and when each piece of it arrived.
        std::mutex heardMutex;
        QByteArray heard;
        std::vector<std::pair<qint64, std::chrono::steady_clock::time_point>> arrivals;
        std::vector<std::thread> listeners;
        // A failed check ends the listeners too.
        const auto hangUp = qScopeGuard([&] {
            stop = true;
            for (std::thread &t : listeners)
                if (t.joinable())
                    t.join();
        });
        const QString ca = TWebServer::CertFile(Conf());
        // How long each listener waited for its first audio.
        std::atomic<qint64> waitedMs[2] = {-1, -1};
        for (int i = 0; i < 2; ++i)
            listeners.emplace_back([&, i] {
                THttpsRequest r;
                r.Url = Url("/api/vivo?estacion=XH111");
                r.Cookie = oye;
                r.CaFile = ca;
                r.MaxSeconds = 60;
                const auto asked = std::chrono::steady_clock::now();
                r.OnData = [&, i, asked](const char *data, size_t n) {
                    if (waitedMs[i] < 0)
                        waitedMs[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - asked)
                                          .count();
                    if (i == 0) {
                        const std::lock_guard lock(heardMutex);
                        heard.append(data, qsizetype(n));
                        arrivals.emplace_back(heard.size(), std::chrono::steady_clock::now());
                    }
                    received[i] += qint64(n);
                    return !stop.load();
                };
                Https(r);
            });
        QTRY_VERIFY_WITH_TIMEOUT(received[0] > 0 && received[1] > 0, 10000);
        for (const auto &waited : waitedMs)
            QVERIFY2(waited < 1500, qPrintable(QString::number(waited)));
        QCOMPARE(FServer->Listeners(), 2);
        const THttpsReply refused =
            Get("/api/audio?estacion=XH111&desde=2026-05-17T10:04:48&segundos=10", oye);
        QCOMPARE(refused.Status, 503L);
        QCOMPARE(Json(refused)["error"].toString(),
                 QString("Ya hay 2 transmisiones de audio, el máximo de este equipo: intente más "
                         "tarde."));
        QCOMPARE(Get("/api/vivo?estacion=XH111", oye).Status, 503L);
        // Live: about what the air gave in the meantime (64 kb/s for this mono station), and a
        // burst that airs now is heard less than 1.5 s after the sink played it.
        const qint64 before = received[0];
        std::vector<std::int16_t> click(size_t(TSignalPlayer::Rate) * 5 * 2, 0);
        for (int i = 0; i < TSignalPlayer::Rate / 50; ++i)
            click[size_t(TSignalPlayer::Rate + i) * 2] =
                click[size_t(TSignalPlayer::Rate + i) * 2 + 1] =
                    std::int16_t(20000 * std::sin(M_PI * i / (TSignalPlayer::Rate / 50)) *
                                 std::sin(2 * M_PI * 700.0 * i / TSignalPlayer::Rate));
        qint64 burstAt = 0;
        std::chrono::steady_clock::time_point played;
        {
            const std::lock_guard lock(heardMutex);
            burstAt = heard.size();
        }
        {
            TSignalPlayer burst("gv_c", click);
            QTRY_VERIFY_WITH_TIMEOUT(burst.SignalAiredMs() > 0, 10000);
            // The click sounded a second into the signal, by the wall clock.
            const auto wall = std::chrono::system_clock::now();
            const auto steady = std::chrono::steady_clock::now();
            const double sinceMs = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              wall.time_since_epoch())
                                              .count()) -
                                   (burst.SignalAiredMs() + 1000);
            played = steady - std::chrono::milliseconds(qint64(sinceMs));
        }
        const qint64 flowed = received[0] - before;
        QVERIFY2(flowed > 3 * 8000 && flowed < 8 * 8000, qPrintable(QString::number(flowed)));
        stop = true;
        for (std::thread &t : listeners)
            t.join();
        QTRY_COMPARE_WITH_TIMEOUT(FServer->Listeners(), 0, 10000);
        {
            // Decoded from where the burst could begin: its loudest sample, and the byte that
            // brought it (constant 8000 bytes a second).
            QFile f(FDir.filePath("live.mp3"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(heard.mid(burstAt - burstAt % 418));
            f.close();
            const TDecoded live = DecodeFile(f.fileName().toStdString());
            QVERIFY(live.Rate == 44100 && live.Frames() > 44100);
            const std::vector<float> &x = live.Samples[0];
            const size_t loudest = size_t(
                std::max_element(x.begin(), x.end(),
                                 [](float a, float b) { return std::abs(a) < std::abs(b); }) -
                x.begin());
            QVERIFY2(std::abs(x[loudest]) > 0.3, qPrintable(QString::number(x[loudest])));
            const qint64 byte = burstAt - burstAt % 418 + qint64(loudest) * 8000 / 44100 + 418;
            const auto arrived = std::find_if(arrivals.begin(), arrivals.end(),
                                              [&](const auto &a) { return a.first >= byte; });
            QVERIFY(arrived != arrivals.end());
            const qint64 lagMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(arrived->second - played)
                    .count();
            QVERIFY2(lagMs < 1500, qPrintable(QString::number(lagMs)));
            qInfo("En vivo: el audio llega %lld ms después de sonar", lagMs);
        }
        QCOMPARE(FDeck->Recorder()->LostMs(), 0);
        QVERIFY(FDeck->RecordsNow());
    }

    // The deck sealed the recording it completed at the change of files: sha256sum and minisign
    // accept the day's manifest, and the file still being written is no problem.
    void theRecordingsAreSealed() {
        WaitForDeck(FStart.addSecs(16));
        const QString month = FDir.filePath("rec/XH111/2026 05");
        const QString manifest = month + "/XH111_20260517.sha256";
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(manifest + ".minisig"), 10000);
        QProcess sum;
        sum.setWorkingDirectory(month);
        sum.start("sha256sum", {"-c", "--strict", manifest});
        QVERIFY(sum.waitForFinished(30000));
        const QString summed = QString::fromUtf8(sum.readAllStandardOutput());
        QVERIFY2(sum.exitCode() == 0 &&
                     QRegularExpression("^XH111_20260517_1004[45][0-9]\\.wma: OK\n$")
                         .match(summed)
                         .hasMatch(),
                 qPrintable(summed));
        QProcess sig;
        sig.start("minisign", {"-Vm", manifest, "-p", TSigningKey::PublicFile(FDir.path())});
        QVERIFY(sig.waitForFinished(30000));
        QCOMPARE(sig.exitCode(), 0);
        const TVerifyReport report = VerifyPath(
            FDir.filePath("rec"), TSigningKey::LoadPublic(TSigningKey::PublicFile(FDir.path())));
        // The next period's file, opened ahead, is being written too.
        QVERIFY2(report.Ok() && report.Sealed == 1,
                 qPrintable(report.Problems.join('\n') + report.Summary()));
    }

    // Debian's Chromium, headless, logs in, opens the station's day, clicks the bar, and the
    // page's audio plays from the moment clicked.
    void aBrowserPlaysAMoment() {
        WaitForDeck(FStart.addSecs(20)); // seconds of audio to click on
        QProcess browser;
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start("/usr/bin/python3", {BROWSER_SCRIPT, Url("/"), "oye", "oye-clave-1", "XH111",
                                           "2026-05-17", FDir.filePath("chromium")});
        QVERIFY(browser.waitForStarted());
        while (browser.state() != QProcess::NotRunning) {
            browser.waitForFinished(50);
            QTest::qWait(50);
        }
        const QString said = QString::fromUtf8(browser.readAll());
        QVERIFY2(browser.exitCode() == 0, qPrintable(said));
        QVERIFY2(said.contains("reloj 2026-05-17 10:0"), qPrintable(said));
    }
};

int main(int argc, char *argv[]) {
    // A zone whose clocks skip an hour in spring (2026-03-29 02:00 → 03:00).
    qputenv("TZ", "Europe/Madrid");
    ::tzset();
    QApplication app(argc, argv);
    TestWeb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_web.moc"
