/*
 * Case-insensitive response headers, byte ranges and query parsing for one HTTP exchange.
 * RequestedRange falls back to Whole for a header it does not understand, so a malformed Range
 * gets the full body instead of an error. ParseQuery reports no errors either: a name without "="
 * gets an empty value.
 */
#include "HttpExchange.h"

void THttpResponse::SetHeader(const QByteArray &name, const QByteArray &value) {
    for (auto &header : Headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    Headers.append({name, value});
}

bool THttpResponse::HasHeader(const QByteArray &name) const {
    for (const auto &header : Headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

TByteRange RequestedRange(const QByteArray &header, std::uint64_t total) {
    TByteRange range;
    const QByteArray spec = header.trimmed();
    if (!spec.startsWith("bytes=") || spec.contains(','))
        return range;
    const QByteArray value = spec.mid(6).trimmed();
    const qsizetype dash = value.indexOf('-');
    if (dash < 0)
        return range;
    const QByteArray first = value.left(dash).trimmed(), last = value.mid(dash + 1).trimmed();
    bool okFirst = false, okLast = false;
    const qulonglong a = first.toULongLong(&okFirst), b = last.toULongLong(&okLast);
    if (first.isEmpty()) {
        // The last b bytes.
        if (!okLast)
            return range;
        if (b == 0 || total == 0) {
            range.Kind = TByteRange::TKind::Unsatisfiable;
            return range;
        }
        range.Kind = TByteRange::TKind::Part;
        // A suffix longer than the body is clamped: with total 1000, b 300 gives 700 to 999 and b
        // 5000 gives 0 to 999.
        range.First = total - std::min<std::uint64_t>(b, total);
        range.Last = total - 1;
        return range;
    }
    if (!okFirst || (!last.isEmpty() && (!okLast || b < a)))
        return range;
    // Past this test total is at least 1, so total - 1 cannot wrap; with total 1000, 900-2000
    // becomes 900 to 999.
    if (a >= total) {
        range.Kind = TByteRange::TKind::Unsatisfiable;
        return range;
    }
    range.Kind = TByteRange::TKind::Part;
    range.First = a;
    range.Last = last.isEmpty() ? total - 1 : std::min<std::uint64_t>(b, total - 1);
    return range;
}

QHash<QByteArray, QByteArray> ParseQuery(const QByteArray &query) {
    QHash<QByteArray, QByteArray> params;
    for (QByteArray pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        // Before decoding, so that an escaped plus stays a plus: a%2Bb+c becomes "a+b c".
        pair.replace('+', ' ');
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key =
            QByteArray::fromPercentEncoding(equals < 0 ? pair : pair.left(equals));
        const QByteArray value =
            equals < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(equals + 1));
        if (!params.contains(key))
            params.insert(key, value);
    }
    return params;
}
