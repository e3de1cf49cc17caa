#include "Moment.h"

TMoment ParseMoment(const QString &text) {
    TMoment moment;
    // Four digits of year first: Qt also reads a sign and a longer year.
    if (text.size() < 19 || text.at(10) != u'T' || text.at(4) != u'-')
        return moment;
    for (int i = 0; i < 4; ++i)
        if (!text.at(i).isDigit())
            return moment;
    const QString rest = text.mid(19);
    const bool local = !rest.contains(u'Z') && !rest.contains(u'+') && !rest.contains(u'-');
    moment.At = QDateTime::fromString(text, Qt::ISODateWithMs);
    const QString wall = text.left(19);
    const auto wallOf = [](const QDateTime &at) {
        return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    };
    // A well-written local time the clocks skip reads as no moment, or as one an hour off.
    const bool written = QDate::fromString(text.left(10), Qt::ISODate).isValid() &&
                         QTime::fromString(text.mid(11), Qt::ISODateWithMs).isValid();
    if (!moment.At.isValid() && !(local && written))
        return moment;
    if (local && (!moment.At.isValid() || wallOf(moment.At) != wall)) {
        moment.Problem = TMoment::TProblem::Skipped;
        return moment;
    }
    moment.Problem = TMoment::TProblem::None;
    if (local) {
        // The clocks go back by an hour at most: the same wall time an hour either side is the
        // other pass.
        for (const qint64 shift : {3600, -3600})
            if (const QDateTime other = moment.At.addSecs(shift); wallOf(other) == wall) {
                moment.Repeated = true;
                moment.Second = std::max(other, moment.At);
                moment.At = std::min(other, moment.At);
                break;
            }
    }
    return moment;
}
