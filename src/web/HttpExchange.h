#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One request as a handler sees it: whole, bounded, its body already read.
struct THttpRequest {
    QByteArray Method;                     // "GET", "POST", …
    QByteArray Path;                       // as sent, before any "?", not decoded
    QHash<QByteArray, QByteArray> Params;  // the query's, decoded ("+" is a space); first wins
    QHash<QByteArray, QByteArray> Headers; // names in lower case
    QByteArray Body;
    QString Address; // the caller's IP address

    QByteArray Header(const char *lowerName) const { return Headers.value(lowerName); }
    bool HasHeader(const char *lowerName) const { return Headers.contains(lowerName); }
};

// The answer a handler fills in: a body in memory, or one made while it is sent.
struct THttpResponse {
    // A body produced on the connection's own thread as the client takes it. Read fills buf
    // with the bytes from pos on and returns how many (at least one; it may wait for them),
    // EndOfStream when a body of unknown size is complete, or Failed to cut the connection.
    struct TStream {
        static constexpr std::uint64_t UnknownSize = UINT64_MAX; // sent chunked
        static constexpr std::int64_t EndOfStream = -1, Failed = -2;
        std::uint64_t Size = UnknownSize;
        std::function<std::int64_t(std::uint64_t pos, char *buf, std::size_t max)> Read;
        // Byte ranges are answered for a stream of known size.
        bool Ranges = false;
    };

    int Status = 200;
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray ContentType;
    QByteArray Body;
    std::optional<TStream> Stream;

    void SetHeader(const QByteArray &name, const QByteArray &value);
    bool HasHeader(const QByteArray &name) const;
    void SetContent(QByteArray body, QByteArray type) {
        Body = std::move(body);
        ContentType = std::move(type);
    }
};

// A single "bytes=" range of a body of total bytes; multiple ranges are answered whole.
struct TByteRange {
    enum class TKind { Whole, Part, Unsatisfiable } Kind = TKind::Whole;
    std::uint64_t First = 0, Last = 0; // inclusive, for Part
};
TByteRange RequestedRange(const QByteArray &header, std::uint64_t total);

// The query of a request target, as a form's encoding writes it.
QHash<QByteArray, QByteArray> ParseQuery(const QByteArray &query);
