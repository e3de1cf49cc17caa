/*
 * Serves a station's audio over HTTP: /api/audio gives a recorded stretch as WAV or MP3, and
 * /api/vivo gives what is being captured now as MP3. Both handlers check the request, take a
 * listener slot and leave a callback in the response, which makes the bytes as they are asked for.
 * Whatever that callback needs (reader, encoder, slot, log entry) is held by shared pointers it
 * captures, so it lasts as long as the stream. WAV is addressed by byte offset and so allows
 * ranges, while MP3 goes through PieceStream, which only moves forward. Stopping is tested before
 * more audio is made, so a server that is closing ends its streams.
 */
#include "WebServerImpl.h"

#include "Exporter.h"
#include "Moment.h"
#include "Mp3Stream.h"
#include "RecordingIndex.h"
#include "TimelineReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kMaxSeconds = 24 * 3600;

// Turns the three outcomes of the global ParseMoment into a yes or no with a message for the
// client. On false, why holds the text for a 400 answer; moment is assigned in either case, so it
// may be used only after true.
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
        // At most 200 gaps are listed, to keep the header short; the 201st entry is then an
        // ellipsis, which tells the client that the list was cut.
        if (parts.size() == 200) {
            parts << QStringLiteral("…");
            break;
        }
        parts << IsoTime(g.first) + u'/' + IsoTime(g.second);
    }
    return parts.join(u',');
}

// A file name for the download, from the station's name (no quote or control character).
QByteArray Disposition(const QString &station, const QDateTime &from, qint64 seconds,
                       const QString &extension) {
    QString name = ExportFileName(station, from, seconds, extension);
    // Anything outside printable ASCII, and the characters that would end or escape the quoted
    // value, becomes an underscore: "Señal" gives "Se_al". A line break left in here would split
    // the header.
    for (QChar &c : name)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'"' || c == u'\\' || c == u'/')
            c = u'_';
    return ("attachment; filename=\"" + name + u'"').toUtf8();
}

// A body of unknown size made piece by piece: make appends the next piece to out and says
// whether more follow. Runs on the connection's thread; make may wait for its piece.
enum class TPiece { More, Last, Failed };
THttpResponse::TStream PieceStream(std::function<TPiece(std::string &out)> make) {
    // The state sits behind a pointer because the lambda's captures are const, while the position
    // must move on from call to call.
    struct TPending {
        std::string Bytes;
        size_t At = 0;
        bool Ended = false;
    };
    auto pending = std::make_shared<TPending>();
    THttpResponse::TStream stream;
    stream.Read = [pending, make = std::move(make)](std::uint64_t, char *buf,
                                                    std::size_t max) -> std::int64_t {
        // Asks for pieces until there are bytes to give, since make may add nothing and still say
        // More. A piece of 1000 bytes read with max 400 goes out as 400, 400 and 200 before make
        // is called again.
        while (pending->At >= pending->Bytes.size()) {
            if (pending->Ended)
                return THttpResponse::TStream::EndOfStream;
            pending->Bytes.clear();
            pending->At = 0;
            const TPiece piece = make(pending->Bytes);
            if (piece == TPiece::Failed)
                return THttpResponse::TStream::Failed;
            // Only noted here: the last piece is still handed out in full, and the end is reported
            // by the call that finds it used up.
            pending->Ended = piece == TPiece::Last;
        }
        const size_t n = std::min(max, pending->Bytes.size() - pending->At);
        std::memcpy(buf, pending->Bytes.data() + pending->At, n);
        pending->At += n;
        return std::int64_t(n);
    };
    return stream;
}

// One stream's line of the activity log, written when the stream ends (the client has it all,
// went away, or the server stops) with the seconds of audio actually handed over.
struct TServedAudio {
    TActivityLog &Log;
    TActivityLog::TEntry Entry;
    int Rate = 1;
    qint64 FrameBytes = 1;
    // A stream adds to just one of the two: MP3 counts frames, WAV counts bytes because a read may
    // stop in the middle of a frame.
    std::atomic<qint64> Frames{0}, Bytes{0}; // encoded frames, or a WAV's bytes of samples
    TServedAudio(TActivityLog &log, TActivityLog::TEntry entry, int rate, int channels)
        : Log(log), Entry(std::move(entry)), Rate(std::max(rate, 1)),
          FrameBytes(std::max(channels, 1) * 2) {}
    ~TServedAudio() {
        // Bytes become frames and frames become whole seconds, rounded down: 960000 bytes of
        // 16-bit stereo are 240000 frames, 5 seconds at 48000 Hz. The constructor keeps both
        // divisors at 1 or more.
        Entry.SentSeconds = (Frames.load() + Bytes.load() / FrameBytes) / Rate;
        Log.Add(Entry);
    }
};

} // namespace

std::shared_ptr<TListenerSlot> TWebServer::TImpl::TakeListener(THttpResponse &res) {
    // Counts itself first and compares afterwards, taking the count back on refusal: with a
    // maximum of 4 and 4 in use, the fifth makes it 5, is refused with 503 and leaves 4. On null
    // the error answer is already in res, so the caller just returns.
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
    THttpServer &s = *Server;

    s.Route("GET", "/api/audio", [this](const THttpRequest &req, THttpResponse &res) {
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
        // A missing or non-numeric value leaves numeric false, so it is refused by the same test
        // as one out of range.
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
        // Must come before the clamp below, which subtracts from from the present and relies on a
        // start that is not ahead of it.
        if (from > Now()) {
            SendError(res, 400,
                      QStringLiteral("El inicio está en el futuro: todavía no hay nada "
                                     "grabado."));
            return;
        }
        // The log keeps the length the client asked for, while seconds is cut to what has already
        // happened. An hour asked from 30 seconds ago is served as 30 seconds and logged as 3600
        // asked; a start less than a second ago still gets 1.
        const qint64 asked = seconds;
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
        // Made after the request has been accepted, so the refusals above leave no line in the
        // activity log. From here on its destructor writes one, however the request ends.
        auto served = std::make_shared<TServedAudio>(
            Activity,
            TActivityLog::TEntry{Now(), who.User, Address(req),
                                 download ? QStringLiteral("descarga") : QStringLiteral("escucha"),
                                 st->Station, from, asked, format},
            reader->Rate(), reader->Channels());
        res.SetHeader("X-Guardavoz-Huecos", GapsHeader(reader->PlannedGaps()).toUtf8());
        res.SetHeader("X-Guardavoz-Muestreo", QByteArray::number(reader->Rate()));
        if (download)
            res.SetHeader("Content-Disposition", Disposition(st->Station, from, seconds, format));
        const int channels = reader->Channels();
        const qint64 frameBytes = qint64(channels) * 2;
        // What an export says of itself, said by every download and listening too.
        const QString description =
            ExportDescription(st->Station, from, seconds, reader->PlannedGaps(), reader->Timeline(),
                              reader->Frames(), reader->Rate(), channels);
        if (format == QLatin1String("wav")) {
            QByteArray header = WavHeader(reader->Rate(), channels, reader->Frames());
            const QByteArray info = WavInfoChunk(st->Station, description);
            // 64-bit arithmetic is needed: 24 hours of stereo at 48000 Hz is 16588800000 bytes of
            // samples, far over what 32 bits hold.
            const quint64 samplesEnd =
                quint64(header.size()) + quint64(reader->Frames() * frameBytes);
            const quint64 total = samplesEnd + quint64(info.size());
            // The size in the header must also count the info chunk that follows the samples, so
            // it is written again as total minus 8, lowest byte first. Plain RIFF has it in 4
            // bytes at offset 4, RF64 in 8 bytes at offset 20. A total of 96144 gives 96136,
            // stored as 88 77 01 00 in hex.
            const bool rf64 = header.startsWith("RF64");
            for (int i = 0; i < (rf64 ? 8 : 4); ++i)
                header[(rf64 ? 20 : 4) + i] = char(((total - 8) >> (8 * i)) & 0xff);
            auto buffer = std::make_shared<std::vector<std::int16_t>>();
            THttpResponse::TStream stream;
            stream.Size = total;
            stream.Ranges = true;
            // The file is laid out as header, samples, info chunk, and each call answers from the
            // one part where offset falls, stopping at that part's end even if length asks for
            // more. Nothing is remembered between calls but the scratch buffer, which is why
            // ranges can start anywhere.
            stream.Read = [this, header, info, samplesEnd, reader, buffer, frameBytes, channels,
                           slot, served](std::uint64_t offset, char *buf, std::size_t length) {
                if (Stopping)
                    return THttpResponse::TStream::Failed;
                if (offset >= samplesEnd) {
                    const size_t at = size_t(offset - samplesEnd);
                    const size_t n = std::min(length, size_t(info.size()) - at);
                    std::memcpy(buf, info.constData() + at, n);
                    return std::int64_t(n);
                }
                if (offset < std::uint64_t(header.size())) {
                    const size_t n = std::min(length, size_t(header.size() - qint64(offset)));
                    std::memcpy(buf, header.constData() + offset, n);
                    return std::int64_t(n);
                }
                const qint64 data = qint64(offset) - header.size();
                // A range may begin inside a frame, so whole frames are read and the first skip
                // bytes dropped. With 4-byte frames, data 6 gives frame 1 and skip 2; a length of
                // 10 then needs (10 + 2 + 3) / 4 = 3 frames, whose 12 bytes less 2 are the 10
                // wanted. One call reads at most 16384 frames.
                const qint64 frame = data / frameBytes, skip = data % frameBytes;
                const qint64 frames =
                    std::min<qint64>({(qint64(length) + skip + frameBytes - 1) / frameBytes, 16384,
                                      reader->Frames() - frame});
                buffer->resize(size_t(frames * channels));
                const qint64 got = reader->Read(frame, buffer->data(), frames);
                const qint64 bytes = std::min<qint64>(got * frameBytes - skip, qint64(length));
                // The size has already been announced, so a read that brings nothing past skip has
                // to fail: there is no shorter end to offer.
                if (bytes <= 0)
                    return THttpResponse::TStream::Failed;
                std::memcpy(buf, reinterpret_cast<const char *>(buffer->data()) + skip,
                            size_t(bytes));
                // Only samples are counted; the header and the info chunk are not audio and would
                // lengthen the logged seconds.
                served->Bytes += bytes;
                return std::int64_t(bytes);
            };
            res.ContentType = "audio/wav";
            res.Stream = std::move(stream);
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
            std::vector<std::int16_t> Pcm;
            std::string Tag;
        };
        auto state = std::make_shared<TState>();
        // A stream has no byte ranges: a browser's "from the first byte on" gets it whole, as
        // 200 (a 206 without a range would be refused).
        res.ContentType = "audio/mpeg";
        state->Tag = Id3Tag(st->Station, description).toStdString();
        res.Stream =
            PieceStream([this, reader, mp3, state, channels, slot, served](std::string &out) {
                if (Stopping)
                    return TPiece::Failed;
                // PieceStream hands over out empty, so after this first swap Tag is empty and
                // later swaps exchange nothing. The encoder appends to out, which keeps the tag
                // ahead of the audio.
                out.swap(state->Tag); // the tag first, once
                // Half a second per piece, 24000 frames at 48000 Hz, and less for the last one. A
                // timeline without frames gives 0, skips the encoder's Write and goes straight to
                // Finish.
                const qint64 n = std::min<qint64>(reader->Rate() / 2, reader->Frames() - state->At);
                state->Pcm.resize(size_t(std::max<qint64>(n, 0) * channels));
                if (n > 0) {
                    reader->Read(state->At, state->Pcm.data(), n);
                    state->At += n;
                    served->Frames += n;
                    if (!mp3->Write(state->Pcm.data(), n, out))
                        return TPiece::Failed;
                }
                if (state->At < reader->Frames())
                    return TPiece::More;
                // Finish writes into the same out, so what it adds leaves with the last piece.
                mp3->Finish(out);
                return TPiece::Last;
            });
    });

    // What the station airs now, as MP3: taken from the capture itself (never from the file,
    // which a slow disk may hold back), from the next block it delivers.
    s.Route("GET", "/api/vivo", [this](const THttpRequest &req, THttpResponse &res) {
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
        };
        auto live = std::make_shared<TLive>();
        live->Station = st->Station;
        live->Reader = std::make_unique<TLiveRing::TReader>(st->Live);
        std::string error;
        // The encoder is opened before a listener slot is taken, so a failure here uses up no
        // place. It is fixed to this rate and channel count for the whole stream.
        live->Mp3 = TMp3Stream::Open(st->Live->Rate(), st->Live->Channels(), &error);
        if (!live->Mp3) {
            SendError(res, 500, QString::fromStdString(error));
            return;
        }
        const auto slot = TakeListener(res);
        if (!slot)
            return;
        auto served = std::make_shared<TServedAudio>(Activity,
                                                     TActivityLog::TEntry{Now(),
                                                                          who.User,
                                                                          Address(req),
                                                                          QStringLiteral("vivo"),
                                                                          st->Station,
                                                                          {},
                                                                          0,
                                                                          QStringLiteral("mp3")},
                                                     st->Live->Rate(), st->Live->Channels());
        res.ContentType = "audio/mpeg";
        res.Stream = PieceStream([this, live, slot, served](std::string &out) {
            // Blocks the connection's thread until there is audio, the station stops or the server
            // does. Each pass fetches the ring again, because the reader may have been replaced at
            // the end of the previous one.
            for (;;) {
                if (Stopping)
                    return TPiece::Failed;
                const TLiveRing &ring = live->Reader->Ring();
                const int rate = ring.Rate(), channels = ring.Channels();
                // A tenth of a second at most, 4800 frames at 48000 Hz, so that sound goes out
                // soon after its capture; fewer frames are sent as they come.
                const size_t want = size_t(rate / 10);
                live->Pcm.resize(want * size_t(channels));
                const size_t got = live->Reader->Read(live->Pcm.data(), want);
                served->Frames += qint64(got);
                if (got > 0)
                    return live->Mp3->Write(live->Pcm.data(), qint64(got), out) ? TPiece::More
                                                                                : TPiece::Failed;
                // Nothing new: the capture goes on into the same ring, or the deck started it
                // again (a new ring of the same kind is followed); a station that no longer
                // records, or does at another rate, ends the stream.
                const auto board = Ctx.Board->Snapshot();
                const TStationState *now = TStationBoard::Find(*board, live->Station);
                // The encoder cannot change its rate or channels midway, so a capture that comes
                // back at 44100 Hz after 48000 ends the stream and the client has to ask again.
                const bool sameKind = now && now->Live && now->Live->Rate() == rate &&
                                      now->Live->Channels() == channels;
                if (!sameKind) {
                    live->Mp3->Finish(out);
                    return TPiece::Last;
                }
                if (now->Live.get() != &ring)
                    live->Reader = std::make_unique<TLiveRing::TReader>(now->Live);
                // The wait between polls, without which an idle ring would keep a processor core
                // busy. Stopping is looked at again after it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    });
}
