#include "WebServerImpl.h"

#include "Exporter.h"
#include "Moment.h"
#include "Mp3Stream.h"
#include "RecordingIndex.h"
#include "TimelineReader.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kMaxSeconds = 24 * 3600;

bool ParseMoment(const QString &text, QDateTime &moment, QString &why) {
    const TMoment parsed = ::ParseMoment(text);
    moment = parsed.At;
    switch (parsed.Problem) {
    case TMoment::TProblem::None:
        return true;
    case TMoment::TProblem::Malformed:
        why = QStringLiteral("La hora va como AAAA-MM-DDTHH:MM:SS (desde=…).");
        return false;
    case TMoment::TProblem::Skipped:
        why = QStringLiteral("Esa hora no existe aquí: los relojes la saltaron al cambiar de "
                             "horario.");
        return false;
    }
    return false;
}

QString GapsHeader(const QList<QPair<qint64, qint64>> &gaps) {
    QStringList parts;
    for (const auto &g : gaps) {
        if (parts.size() == 200) {
            parts << QStringLiteral("…");
            break;
        }
        parts << IsoTime(g.first) + u'/' + IsoTime(g.second);
    }
    return parts.join(u',');
}

// A file name for the download, from the station's name (no quote or control character).
std::string Disposition(const QString &station, const QDateTime &from, qint64 seconds,
                        const QString &extension) {
    QString name = ExportFileName(station, from, seconds, extension);
    for (QChar &c : name)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'"' || c == u'\\' || c == u'/')
            c = u'_';
    return ("attachment; filename=\"" + name + u'"').toStdString();
}

} // namespace

std::shared_ptr<TListenerSlot> TWebServer::TImpl::TakeListener(httplib::Response &res) {
    if (++Listeners > Ctx.Settings.MaxListeners) {
        --Listeners;
        SendError(res, 503,
                  QStringLiteral("Ya hay %1 transmisiones de audio, el máximo de este equipo: "
                                 "intente más tarde.")
                      .arg(Ctx.Settings.MaxListeners));
        return nullptr;
    }
    return std::make_shared<TListenerSlot>(Listeners);
}

void TWebServer::TImpl::AudioRoutes() {
    httplib::SSLServer &s = *Server;

    s.Get("/api/audio", [this](const httplib::Request &req, httplib::Response &res) {
        TWebSessions::TSession who;
        if (!Authorize(req, res, who))
            return;
        const auto snapshot = Ctx.Board->Snapshot();
        const TStationState *st = StationParam(req, res, snapshot);
        if (!st)
            return;
        QDateTime from;
        QString why;
        if (!ParseMoment(Param(req, "desde"), from, why)) {
            SendError(res, 400, why);
            return;
        }
        bool numeric = false;
        qint64 seconds = Param(req, "segundos").toLongLong(&numeric);
        if (!numeric || seconds < 1 || seconds > kMaxSeconds) {
            SendError(res, 400,
                      QStringLiteral("La duración va de 1 a 86400 segundos (segundos=…)."));
            return;
        }
        const QString format =
            Param(req, "formato").isEmpty() ? QStringLiteral("wav") : Param(req, "formato");
        if (format != QLatin1String("wav") && format != QLatin1String("mp3")) {
            SendError(res, 400, QStringLiteral("El formato es wav o mp3 (formato=…)."));
            return;
        }
        if (from > Now()) {
            SendError(res, 400,
                      QStringLiteral("El inicio está en el futuro: todavía no hay nada "
                                     "grabado."));
            return;
        }
        // What has not happened yet is not served as silence: the range ends now.
        seconds = std::clamp<qint64>((Now().toMSecsSinceEpoch() - from.toMSecsSinceEpoch()) / 1000,
                                     1, seconds);
        const auto slot = TakeListener(res);
        if (!slot)
            return;
        const qint64 fromMs = from.toMSecsSinceEpoch();
        auto reader =
            std::make_shared<TTimelineReader>(TStationBoard::Folders(*snapshot, st->Station),
                                              st->Station, fromMs, fromMs + seconds * 1000);
        if (!reader->Any()) {
            SendError(res, 404,
                      QStringLiteral("No hay grabaciones de %1 en ese rango.").arg(st->Station));
            return;
        }
        const bool download = Param(req, "descargar") == QLatin1String("1");
        Activity.Add({Now(), who.User, QString::fromStdString(req.remote_addr),
                      download ? QStringLiteral("descarga") : QStringLiteral("escucha"),
                      st->Station, from, seconds, format});
        res.set_header("X-Guardavoz-Huecos", GapsHeader(reader->PlannedGaps()).toStdString());
        res.set_header("X-Guardavoz-Muestreo", std::to_string(reader->Rate()));
        if (download)
            res.set_header("Content-Disposition", Disposition(st->Station, from, seconds, format));
        const int channels = reader->Channels();
        const qint64 frameBytes = qint64(channels) * 2;
        if (format == QLatin1String("wav")) {
            QByteArray header = WavHeader(reader->Rate(), channels, reader->Frames());
            const quint64 total = quint64(header.size()) + quint64(reader->Frames() * frameBytes);
            const bool rf64 = header.startsWith("RF64");
            for (int i = 0; i < (rf64 ? 8 : 4); ++i)
                header[(rf64 ? 20 : 4) + i] = char(((total - 8) >> (8 * i)) & 0xff);
            auto buffer = std::make_shared<std::vector<std::int16_t>>();
            res.set_header("Accept-Ranges", "bytes");
            // A range that begins at or past the end has nothing to give: said as such, never
            // as a part of negative length.
            for (const auto &[first, last] : req.ranges)
                if (first >= 0 && quint64(first) >= total) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(total));
                    return;
                }
            res.set_content_provider(
                size_t(total), "audio/wav",
                [this, header, reader, buffer, frameBytes, channels](size_t offset, size_t length,
                                                                     httplib::DataSink &sink) {
                    if (Stopping)
                        return false;
                    if (offset < size_t(header.size())) {
                        const size_t n = std::min(length, size_t(header.size()) - offset);
                        return sink.write(header.constData() + offset, n);
                    }
                    const qint64 data = qint64(offset) - header.size();
                    const qint64 frame = data / frameBytes, skip = data % frameBytes;
                    const qint64 frames = std::min<qint64>(
                        (qint64(length) + skip + frameBytes - 1) / frameBytes, 16384);
                    buffer->resize(size_t(frames * channels));
                    const qint64 got = reader->Read(frame, buffer->data(), frames);
                    const qint64 bytes = std::min<qint64>(got * frameBytes - skip, qint64(length));
                    if (bytes <= 0)
                        return false;
                    return sink.write(reinterpret_cast<const char *>(buffer->data()) + skip,
                                      size_t(bytes));
                },
                [slot, reader](bool) {});
            return;
        }
        std::string error;
        std::shared_ptr<TMp3Stream> mp3 = TMp3Stream::Open(reader->Rate(), channels, &error);
        if (!mp3) {
            SendError(res, 500, QString::fromStdString(error));
            return;
        }
        struct TState {
            qint64 At = 0;
            bool Done = false;
            std::vector<std::int16_t> Pcm;
            std::string Out;
        };
        auto state = std::make_shared<TState>();
        // A stream has no byte ranges: a browser's "from the first byte on" gets it whole, as
        // 200 (a 206 without a range would be refused).
        res.status = 200;
        res.set_chunked_content_provider(
            "audio/mpeg",
            [this, reader, mp3, state, channels](size_t, httplib::DataSink &sink) {
                if (Stopping)
                    return false;
                if (state->Done) {
                    sink.done();
                    return true;
                }
                const qint64 n = std::min<qint64>(reader->Rate() / 2, reader->Frames() - state->At);
                state->Pcm.resize(size_t(std::max<qint64>(n, 0) * channels));
                state->Out.clear();
                if (n > 0) {
                    reader->Read(state->At, state->Pcm.data(), n);
                    state->At += n;
                    if (!mp3->Write(state->Pcm.data(), n, state->Out))
                        return false;
                }
                if (state->At >= reader->Frames()) {
                    mp3->Finish(state->Out);
                    state->Done = true;
                }
                return state->Out.empty() || sink.write(state->Out.data(), state->Out.size());
            },
            [slot](bool) {});
    });

    // What the station airs now, as MP3: taken from the capture itself (never from the file,
    // which a slow disk may hold back), from the next block it delivers.
    s.Get("/api/vivo", [this](const httplib::Request &req, httplib::Response &res) {
        TWebSessions::TSession who;
        if (!Authorize(req, res, who))
            return;
        const auto snapshot = Ctx.Board->Snapshot();
        const TStationState *st = StationParam(req, res, snapshot);
        if (!st)
            return;
        if (!st->Live) {
            SendError(res, 409, QStringLiteral("%1 no se está grabando ahora.").arg(st->Station));
            return;
        }
        struct TLive {
            QString Station;
            std::unique_ptr<TLiveRing::TReader> Reader;
            std::unique_ptr<TMp3Stream> Mp3;
            std::vector<std::int16_t> Pcm;
            std::string Out;
        };
        auto live = std::make_shared<TLive>();
        live->Station = st->Station;
        live->Reader = std::make_unique<TLiveRing::TReader>(st->Live);
        std::string error;
        live->Mp3 = TMp3Stream::Open(st->Live->Rate(), st->Live->Channels(), &error);
        if (!live->Mp3) {
            SendError(res, 500, QString::fromStdString(error));
            return;
        }
        const auto slot = TakeListener(res);
        if (!slot)
            return;
        Activity.Add({Now(),
                      who.User,
                      QString::fromStdString(req.remote_addr),
                      QStringLiteral("vivo"),
                      st->Station,
                      {},
                      0,
                      QStringLiteral("mp3")});
        res.status = 200;
        res.set_chunked_content_provider(
            "audio/mpeg",
            [this, live](size_t, httplib::DataSink &sink) {
                if (Stopping)
                    return false;
                const TLiveRing &ring = live->Reader->Ring();
                const int rate = ring.Rate(), channels = ring.Channels();
                const size_t want = size_t(rate / 10);
                live->Pcm.resize(want * size_t(channels));
                const size_t got = live->Reader->Read(live->Pcm.data(), want);
                if (got == 0) {
                    // Nothing new: the capture goes on into the same ring, or the deck
                    // started it again (a new ring of the same kind is followed); a station
                    // that no longer records, or does at another rate, ends the stream.
                    const auto board = Ctx.Board->Snapshot();
                    const TStationState *now = TStationBoard::Find(*board, live->Station);
                    const bool sameKind = now && now->Live && now->Live->Rate() == rate &&
                                          now->Live->Channels() == channels;
                    if (!sameKind) {
                        live->Out.clear();
                        live->Mp3->Finish(live->Out);
                        if (!live->Out.empty())
                            sink.write(live->Out.data(), live->Out.size());
                        sink.done();
                        return true;
                    }
                    if (now->Live.get() != &ring)
                        live->Reader = std::make_unique<TLiveRing::TReader>(now->Live);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return sink.is_writable();
                }
                live->Out.clear();
                if (!live->Mp3->Write(live->Pcm.data(), qint64(got), live->Out))
                    return false;
                return live->Out.empty() || sink.write(live->Out.data(), live->Out.size());
            },
            [slot, live](bool) {});
    });
}
