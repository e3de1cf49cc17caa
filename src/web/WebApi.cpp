/*
 * Registers the web server's data routes: JSON for stations, a day's recordings, lost audio marked
 * as seen and activity, and Prometheus text for /metrics. Each handler starts with Authorize and,
 * when that is false, returns without touching res further. After that it reads state shared with
 * the rest of the program, chiefly a snapshot of the board, and fills res through SendJson,
 * SendError or SetContent. Handlers run on the connections' threads, several at a time, and
 * capture this, so the TImpl must live as long as they can run.
 */
#include "WebServerImpl.h"

#include "ProgramLog.h"
#include "RecordingIndex.h"
#include "TimelineReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Keeps "not known" apart from an empty or zero value: DiskSeconds -1 gives null, 5400 gives 1.5.
// The value is worked out before the call even when known is false, so its expression must cope
// with missing data.
QJsonValue OrNull(bool known, const QJsonValue &value) {
    return known ? value : QJsonValue(QJsonValue::Null);
}

// Prometheus' label values: a backslash, a quote and a line break are escaped.
QString Label(QString text) {
    // The backslash goes first; later it would double the ones added for quotes and line breaks.
    // a"b becomes a\"b.
    return text.replace(u'\\', QLatin1String("\\\\"))
        .replace(u'"', QLatin1String("\\\""))
        .replace(u'\n', QLatin1String("\\n"));
}

} // namespace

void TWebServer::TImpl::ApiRoutes() {
    THttpServer &server = *Server;
    server.Route("GET", "/api/estaciones", [this](const THttpRequest &req, THttpResponse &res) {
        TWebSessions::TSession who;
        if (!Authorize(req, res, who))
            return;
        QJsonArray list;
        for (const TStationState &st : *Ctx.Board->Snapshot())
            list << QJsonObject{
                {"estacion", st.Station},
                {"cabina", st.Deck},
                {"estado", st.State},
                {"problema", OrNull(!st.Problem.isEmpty(), st.Problem)},
                {"perdidaSinVer", st.LossUnseen},
                {"archivo",
                 OrNull(!st.CurrentFile.isEmpty(), QFileInfo(st.CurrentFile).fileName())},
                {"horasDisco", OrNull(st.DiskSeconds >= 0, double(st.DiskSeconds) / 3600.0)},
                {"silencioDesde",
                 OrNull(st.SilentSince.isValid(), IsoTime(st.SilentSince.toMSecsSinceEpoch()))}};
        SendJson(res, QJsonDocument(QJsonObject{{"estaciones", list}, {"hora", IsoTime(NowMs())}}));
    });

    server.Route("GET", "/api/grabaciones", [this](const THttpRequest &req, THttpResponse &res) {
        TWebSessions::TSession who;
        if (!Authorize(req, res, who))
            return;
        // Kept for the whole handler: the station is looked up in it and the folders come from it
        // too, so both describe the same moment.
        const auto snapshot = Ctx.Board->Snapshot();
        const TStationState *st = StationParam(req, res, snapshot);
        if (!st)
            return;
        const QDate day = QDate::fromString(Param(req, "dia"), Qt::ISODate);
        // The length is checked as well, to hold callers to the ten characters of the form the
        // message gives.
        if (!day.isValid() || Param(req, "dia").size() != 10) {
            SendError(res, 400, QStringLiteral("El día va como AAAA-MM-DD (dia=…)."));
            return;
        }
        const qint64 fromMs = day.startOfDay().toMSecsSinceEpoch();
        // The next local midnight, not 24 hours on: a day on which the clocks change can last 23
        // or 25 hours.
        const qint64 toMs = day.addDays(1).startOfDay().toMSecsSinceEpoch();
        const qint64 nowMs = NowMs();
        // A day still to come leaves these lists empty and is answered normally; today is covered
        // up to now.
        QJsonArray spans, gaps, silences, losses;
        if (fromMs < nowMs) {
            // The rule the export joins by: what it would hand over, and what it would leave
            // silent, up to now.
            const qint64 untilMs = std::min(toMs, nowMs);
            const TTimelineReader reader(TStationBoard::Folders(*snapshot, st->Station),
                                         st->Station, fromMs, untilMs);
            // A piece may cross midnight: one from 23:50 to 00:20 counts here as 00:00 to 00:20.
            // The silences and losses below are cut to the day in the same way.
            for (const TRecordingPiece &p : reader.Timeline().Pieces)
                spans << QJsonObject{{"inicio", IsoTime(std::max(p.StartMs, fromMs))},
                                     {"fin", IsoTime(std::min(p.EndMs(), untilMs))},
                                     {"archivo", QFileInfo(p.Path).fileName()}};
            for (const auto &g : reader.PlannedGaps())
                gaps << QJsonObject{{"inicio", IsoTime(g.first)}, {"fin", IsoTime(g.second)}};
            for (const auto &q : Silences.Between(st->Station, fromMs, untilMs))
                silences << QJsonObject{{"inicio", IsoTime(std::max(q.first, fromMs))},
                                        {"fin", IsoTime(std::min(q.second, untilMs))}};
            for (const auto &q : Losses.Between(st->Station, fromMs, untilMs))
                losses << QJsonObject{{"inicio", IsoTime(std::max(q.first, fromMs))},
                                      {"fin", IsoTime(std::min(q.second, untilMs))}};
            // A silence still going on has no end yet, so it is closed at untilMs. One that began
            // today at 10:00 is listed for today but not for yesterday, whose untilMs is earlier.
            if (st->SilentSince.isValid() && st->SilentSince.toMSecsSinceEpoch() < untilMs)
                silences << QJsonObject{
                    {"inicio", IsoTime(std::max(st->SilentSince.toMSecsSinceEpoch(), fromMs))},
                    {"fin", IsoTime(untilMs)}};
        }
        SendJson(res, QJsonDocument(QJsonObject{{"estacion", st->Station},
                                                {"dia", day.toString(Qt::ISODate)},
                                                {"inicio", IsoTime(fromMs)},
                                                {"fin", IsoTime(toMs)},
                                                {"grabaciones", spans},
                                                {"huecos", gaps},
                                                {"silencios", silences},
                                                {"perdidas", losses}}));
    });

    // Lost audio marked as seen: the deck clears its warning at its next look (a second).
    server.Route("POST", "/api/visto", [this](const THttpRequest &req, THttpResponse &res) {
        TWebSessions::TSession who;
        if (!Authorize(req, res, who, true))
            return;
        const auto snapshot = Ctx.Board->Snapshot();
        const TStationState *st = StationParam(req, res, snapshot);
        if (!st)
            return;
        // The mark is stored with the user Authorize put in who. The log line comes after, so it
        // tells only of marks that were saved.
        if (!LossMarks.Mark(st->Station, QStringLiteral("web: ") + who.User, Now())) {
            SendError(res, 500, QStringLiteral("No se pudo guardar la marca."));
            return;
        }
        LogLine(QStringLiteral("Web: %1 marcó como vista la pérdida de audio de %2 desde %3")
                    .arg(who.User, st->Station, Address(req)));
        SendJson(res, QJsonDocument(QJsonObject{{"ok", true}}));
    });

    server.Route("GET", "/api/actividad", [this](const THttpRequest &req, THttpResponse &res) {
        TWebSessions::TSession who;
        if (!Authorize(req, res, who, true))
            return;
        QJsonArray list;
        const QStringList lines = Activity.Last(500);
        for (const QString &line : lines) {
            const QStringList f = line.split(u'\t');
            // Eight fields are needed, the last being f[7]; shorter lines are skipped instead of
            // read past their end. A ninth may be missing and then shows as "-".
            if (f.size() < 8)
                continue;
            list << QJsonObject{{"hora", f[0]},
                                {"usuario", f[1]},
                                {"direccion", f[2]},
                                {"tipo", f[3]},
                                {"estacion", f[4]},
                                {"desde", f[5]},
                                {"segundos", f[6]},
                                {"formato", f[7]},
                                {"enviados", f.value(8, QStringLiteral("-"))}};
        }
        SendJson(res, QJsonDocument(QJsonObject{{"actividad", list}}));
    });

    server.Route("GET", "/metrics", [this](const THttpRequest &req, THttpResponse &res) {
        TWebSessions::TSession who;
        if (!Authorize(req, res, who, true))
            return;
        const auto snapshot = Ctx.Board->Snapshot();
        // One row per metric, with a function that turns a station into its value, so a new metric
        // per station needs just a new row. Booleans come out as 1 or 0.
        struct TMetric {
            const char *Name, *Type, *Help;
            std::function<QString(const TStationState &)> Value;
        };
        const TMetric metrics[] = {
            {"guardavoz_grabando", "gauge", "1 mientras la estación graba",
             [](const TStationState &s) { return QString::number(s.State == "grabando"); }},
            {"guardavoz_segundos_sin_muestras", "gauge",
             "segundos desde la última muestra capturada",
             [](const TStationState &s) { return QString::number(s.SecondsSinceSample); }},
            {"guardavoz_bytes_escritos_total", "counter",
             "bytes escritos en las grabaciones desde que empezó el programa",
             [](const TStationState &s) { return QString::number(s.BytesWritten); }},
            {"guardavoz_horas_disco", "gauge", "horas de grabación que caben en el disco",
             [](const TStationState &s) {
                 // NaN is a valid sample in Prometheus' format and keeps "not known" apart from a
                 // full disk; 5400 seconds gives 1.50.
                 return s.DiskSeconds < 0 ? QStringLiteral("NaN")
                                          : QString::number(double(s.DiskSeconds) / 3600.0, 'f', 2);
             }},
            {"guardavoz_silencio", "gauge", "1 mientras hay silencio al aire",
             [](const TStationState &s) { return QString::number(s.SilentSince.isValid()); }},
        };
        QString text;
        // Metrics outside, stations inside: the format wants a metric's samples together below its
        // HELP and TYPE lines, which may appear once.
        for (const TMetric &m : metrics) {
            text +=
                QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                    .arg(QLatin1String(m.Name), QString::fromUtf8(m.Help), QLatin1String(m.Type));
            for (const TStationState &s : *snapshot)
                text += QStringLiteral("%1{estacion=\"%2\",cabina=\"%3\"} %4\n")
                            .arg(QLatin1String(m.Name), Label(s.Station))
                            .arg(s.Deck)
                            .arg(m.Value(s));
        }
        // These values are for the whole program, hence no labels. They are loaded now and are not
        // part of the snapshot, so they may be newer than the station values above.
        text += QStringLiteral("# HELP guardavoz_avisos_en_espera avisos por correo que esperan "
                               "su envío\n# TYPE guardavoz_avisos_en_espera gauge\n"
                               "guardavoz_avisos_en_espera %1\n"
                               "# HELP guardavoz_avisos_fallidos_total avisos por correo que no "
                               "se pudieron enviar\n# TYPE guardavoz_avisos_fallidos_total "
                               "counter\nguardavoz_avisos_fallidos_total %2\n")
                    .arg(Ctx.Board->AlertsWaiting.load())
                    .arg(Ctx.Board->AlertsFailed.load());
        text += QStringLiteral("# HELP guardavoz_oyentes transmisiones de audio en curso\n"
                               "# TYPE guardavoz_oyentes gauge\nguardavoz_oyentes %1\n")
                    .arg(Listeners.load());
        // The version in the content type is that of Prometheus' text format, not of this program.
        res.SetContent(text.toUtf8(), "text/plain; version=0.0.4; charset=utf-8");
    });
}
