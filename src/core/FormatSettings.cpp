/*
 * Turns a locale's conventions into a settings record and formats day-count dates through it.
 * InitFormatSettings fills both global records, whose patterns are empty until then, so it must
 * run before anything formats with the defaults. FormatDateTime splits the value with Decode and
 * lets TFormatter walk the pattern; a token that stands for a whole stored pattern makes the
 * formatter call itself. Date patterns pass through PatternFromLocale first, because the locale
 * tells months from minutes by letter case, which the formatter ignores.
 */
#include "FormatSettings.h"

#include <cmath>

TFormatSettings FormatSettingsMX;
TFormatSettings DefaultFormatSettings;

namespace {

// Day 0 of the count: 1.5 is noon on 1899-12-31.
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kMsPerDay = 86400000;

struct TParts {
    QDate Date;
    int Hour = 0, Minute = 0, Second = 0, Msec = 0;
};

// Floors instead of truncating, so the time of a negative value still runs forward from midnight:
// -0.25 is 18:00 on 1899-12-29.
TParts Decode(TDateTime value) {
    double days = std::floor(value);
    // Rounding to the nearest millisecond absorbs the error of the binary fraction. It can also
    // reach a full day, which must become midnight of the next date, not hour 24.
    qint64 ms = std::llround((value - days) * double(kMsPerDay));
    if (ms >= kMsPerDay) {
        days += 1;
        ms -= kMsPerDay;
    }
    TParts p;
    p.Date = kEpoch.addDays(qint64(days));
    p.Hour = int(ms / 3600000);
    p.Minute = int(ms / 60000 % 60);
    p.Second = int(ms / 1000 % 60);
    p.Msec = int(ms % 1000);
    return p;
}

// Program patterns accept both quote characters; locale patterns, read by FindToken and
// FirstSeparator, use only the single one.
bool IsQuote(QChar c) {
    return c == u'\'' || c == u'"';
}

// The first token of a pattern letter (outside quotes) and how many times it repeats.
struct TToken {
    qsizetype Pos = -1;
    int Count = 0;
};

// Counts repeats of the first matching letter alone: "HH:mm" searched for "hH" gives position 0
// and count 2. Without a match Pos is -1 and Count 0, which callers test.
TToken FindToken(const QString &pattern, const QString &letters) {
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && letters.contains(c)) {
            TToken t{i, 0};
            while (i < pattern.size() && pattern.at(i) == c) {
                ++t.Count;
                ++i;
            }
            return t;
        }
    }
    return {};
}

// Skips quoted text, letters and blanks, so "dd/MM/yy" yields "/"; a pattern with nothing else
// yields the fallback.
QChar FirstSeparator(const QString &pattern, QChar fallback) {
    bool quoted = false;
    for (QChar c : pattern) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && !c.isLetter() && !c.isSpace())
            return c;
    }
    return fallback;
}

// Locales may set a no-break space beside the currency sign; as a plain blank it can match the
// layouts in CurrencyLayout.
QString Plain(QString s) {
    return s.replace(QChar(0x00A0), u' ').replace(QChar(0x202F), u' ');
}

// Positive and negative currency layouts, numbered as the conventions number them.
quint8 CurrencyLayout(const QLocale &locale, double amount, const QStringList &layouts,
                      quint8 fallback) {
    // Formats a sample amount without decimals and looks for exactly that text, so "-$1" is 1 in
    // the negative list. The index is the stored code: reordering a list changes its meaning.
    QString text = Plain(locale.toCurrencyString(amount, QStringLiteral("$"), 0));
    // Some locales write the minus as U+2212, while the lists use a hyphen.
    text.replace(u'\u2212', u'-');
    const qsizetype at = layouts.indexOf(text);
    return at < 0 ? fallback : quint8(at);
}

// Takes just the hour's width and the designator's side from the locale: "h:mm:ss a" gives
// "h:mm:ss ampm". Here mm can stand for minutes because it follows the hour.
QString TimeFormat(const QLocale &locale, bool withSeconds) {
    const QString pattern = locale.timeFormat(QLocale::LongFormat);
    const TToken hour = FindToken(pattern, QStringLiteral("hH"));
    const TToken designator = FindToken(pattern, QStringLiteral("aA"));
    QString result = hour.Count >= 2 ? QStringLiteral("hh") : QStringLiteral("h");
    result += withSeconds ? QStringLiteral(":mm:ss") : QStringLiteral(":mm");
    if (designator.Count > 0) {
        if (designator.Pos < hour.Pos)
            result = QStringLiteral("ampm ") + result;
        else
            result += QStringLiteral(" ampm");
    }
    return result;
}

QString Pad(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QChar(u'0'));
}

// Keeps references to the settings and the decoded parts, so both must outlive it.
class TFormatter {
public:
    TFormatter(const TFormatSettings &settings, const TParts &parts, bool hasTime)
        : FS(settings), P(parts), FHasTime(hasTime) {}

    // Depth bounds the nesting: a stored pattern that contained its own token would otherwise
    // recurse without end. From depth 2 such tokens are consumed and print nothing.
    QString Run(const QString &format, int depth) {
        QString out;
        // Set by an hour and cleared by the next d, m, y, n or s token. Separators leave it alone,
        // so mm is minutes in "hh:mm" but the month in "dd/mm".
        bool lastWasHour = false;
        qsizetype i = 0;
        const qsizetype n = format.size();
        // Consumes one letter's repeats in either case and leaves i just past them.
        auto run = [&](QChar letter) {
            int count = 0;
            while (i < n && format.at(i).toLower() == letter) {
                ++count;
                ++i;
            }
            return count;
        };
        while (i < n) {
            const QChar c = format.at(i);
            const QChar lower = c.toLower();
            if (IsQuote(c)) {
                // An unclosed quote makes the rest of the pattern literal.
                const qsizetype close = format.indexOf(c, i + 1);
                const qsizetype end = close < 0 ? n : close;
                out += format.mid(i + 1, end - i - 1);
                i = end + 1;
                continue;
            }
            // Five letters expand to the short date pattern, six or more to the long one.
            if (lower == u'd') {
                const int count = run(u'd');
                const int dow = P.Date.dayOfWeek() % 7; // 0 = Sunday
                if (count == 1)
                    out += QString::number(P.Date.day());
                else if (count == 2)
                    out += Pad(P.Date.day(), 2);
                else if (count == 3)
                    out += FS.ShortDayNames[dow];
                else if (count == 4)
                    out += FS.LongDayNames[dow];
                else if (depth < 2)
                    out += Run(count == 5 ? FS.ShortDateFormat : FS.LongDateFormat, depth + 1);
                lastWasHour = false;
            } else if (lower == u'm') {
                const int count = run(u'm');
                // Three or more letters name the month even right after an hour.
                if (lastWasHour && count <= 2)
                    out += count == 1 ? QString::number(P.Minute) : Pad(P.Minute, 2);
                else if (count == 1)
                    out += QString::number(P.Date.month());
                else if (count == 2)
                    out += Pad(P.Date.month(), 2);
                else if (count == 3)
                    out += FS.ShortMonthNames[P.Date.month() - 1];
                else
                    out += FS.LongMonthNames[P.Date.month() - 1];
                lastWasHour = false;
            } else if (lower == u'y') {
                const int count = run(u'y');
                // For 2005, one or two letters print 05, more print 2005.
                out += count <= 2 ? Pad(P.Date.year() % 100, 2) : Pad(P.Date.year(), 4);
                lastWasHour = false;
            } else if (lower == u'h') {
                const int count = run(u'h');
                int hour = P.Hour;
                // A designator later in the pattern switches to the 12-hour clock: 0 and 12 print
                // as 12, 15 as 3.
                if (HasDesignator(format.mid(i))) {
                    hour %= 12;
                    if (hour == 0)
                        hour = 12;
                }
                out += count == 1 ? QString::number(hour) : Pad(hour, 2);
                lastWasHour = true;
            } else if (lower == u'n' || lower == u's') {
                const int count = run(lower);
                const int value = lower == u'n' ? P.Minute : P.Second;
                out += count == 1 ? QString::number(value) : Pad(value, 2);
                lastWasHour = false;
            } else if (lower == u'z') {
                const int count = run(u'z');
                out += count == 1 ? QString::number(P.Msec) : Pad(P.Msec, 3);
            } else if (lower == u't') {
                const int count = run(u't');
                if (depth < 2)
                    out += Run(count == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat, depth + 1);
            } else if (lower == u'c') {
                ++i;
                if (depth < 2) {
                    out += Run(FS.ShortDateFormat, depth + 1);
                    if (FHasTime)
                        out += u' ' + Run(FS.LongTimeFormat, depth + 1);
                }
            } else if (lower == u'a' && Designator(format, i, out)) {
                // consumed by Designator
            } else if (c == u'/') {
                // The slash is a placeholder: with "-" as separator, "dd/mm" prints 05-03.
                out += FS.DateSeparator;
                ++i;
            } else if (c == u':') {
                out += FS.TimeSeparator;
                ++i;
            } else {
                out += c;
                ++i;
            }
        }
        return out;
    }

private:
    static bool StartsWithCI(const QString &s, qsizetype at, const char *what) {
        return s.mid(at).startsWith(QLatin1String(what), Qt::CaseInsensitive);
    }

    static bool HasDesignator(const QString &rest) {
        for (qsizetype i = 0; i < rest.size(); ++i)
            if (StartsWithCI(rest, i, "am/pm") || StartsWithCI(rest, i, "a/p") ||
                StartsWithCI(rest, i, "ampm"))
                return true;
        return false;
    }

    // On false, i and out are untouched, and Run copies the letter as plain text.
    bool Designator(const QString &format, qsizetype &i, QString &out) const {
        const bool pm = P.Hour >= 12;
        if (StartsWithCI(format, i, "am/pm")) {
            // Copied from the pattern itself, so its letter case survives; "ampm" prints the
            // settings' strings instead.
            const QString text = format.mid(pm ? i + 3 : i, 2);
            out += text;
            i += 5;
        } else if (StartsWithCI(format, i, "a/p")) {
            out += format.at(pm ? i + 2 : i);
            i += 3;
        } else if (StartsWithCI(format, i, "ampm")) {
            out += pm ? FS.TimePMString : FS.TimeAMString;
            i += 4;
        } else {
            return false;
        }
        return true;
    }

    const TFormatSettings &FS;
    const TParts &P;
    bool FHasTime;
};

} // namespace

// The time becomes a fraction of the day, so 06:00 adds 0.25. No time zone is kept; DateTimeToQt
// builds a local time.
TDateTime DateTimeFromQt(const QDateTime &value) {
    return double(kEpoch.daysTo(value.date())) +
           double(value.time().msecsSinceStartOfDay()) / double(kMsPerDay);
}

QDateTime DateTimeToQt(TDateTime value) {
    const TParts p = Decode(value);
    return QDateTime(p.Date, QTime(p.Hour, p.Minute, p.Second, p.Msec));
}

// Translates whole runs of a repeated character: "dd/MM/yyyy" becomes "dd/mm/yyyy" and "HH:mm"
// becomes "hh:nn".
QString PatternFromLocale(const QString &qtPattern) {
    QString out;
    qsizetype i = 0;
    const qsizetype n = qtPattern.size();
    while (i < n) {
        const QChar c = qtPattern.at(i);
        qsizetype count = 1;
        while (i + count < n && qtPattern.at(i + count) == c)
            ++count;
        if (c == u'\'') {
            if (count >= 2 && count % 2 == 0) { // '' is a literal quote
                out += QString(count / 2, u'\'');
                i += count;
                continue;
            }
            // Literals stay quoted: in "d 'de' MMMM" a bare "de" would have its d printed as the
            // day.
            qsizetype end = i + 1;
            QString literal;
            while (end < n) {
                if (qtPattern.at(end) == u'\'') {
                    if (end + 1 < n && qtPattern.at(end + 1) == u'\'') {
                        literal += u'\'';
                        end += 2;
                        continue;
                    }
                    break;
                }
                literal += qtPattern.at(end++);
            }
            out += u'"' + literal + u'"';
            i = end + 1;
            continue;
        }
        const QString run(count, c);
        if (c == u'M')
            out += QString(count, u'm');
        else if (c == u'm')
            out += QString(count, u'n');
        else if (c == u'H' || c == u'h')
            out += QString(count, u'h');
        else if (c == u'a' || c == u'A')
            out += QStringLiteral("ampm");
        else if (c == u't')
            ; // time zones have no token here
        else
            out += run;
        i += count;
    }
    // Dropping a time zone can leave a blank at the end.
    return out.trimmed();
}

TFormatSettings TFormatSettings::FromLocale(const QLocale &locale) {
    TFormatSettings fs;
    const QString oneCurrency = Plain(locale.toCurrencyString(1.0, QStringLiteral("$")));
    // Counts the digits after the decimal point: "$1.00" gives 2, and no point leaves 0.
    const qsizetype point = oneCurrency.indexOf(locale.decimalPoint());
    fs.CurrencyDecimals = 0;
    if (point >= 0)
        while (point + 1 + fs.CurrencyDecimals < oneCurrency.size() &&
               oneCurrency.at(point + 1 + fs.CurrencyDecimals).isDigit())
            ++fs.CurrencyDecimals;
    // An unlisted layout falls back to "$1", and a negative one to "-$1".
    fs.CurrencyFormat = CurrencyLayout(locale, 1, {"$1", "1$", "$ 1", "1 $"}, 0);
    fs.NegCurrFormat =
        CurrencyLayout(locale, -1,
                       {"($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-", "-1 $", "-$ 1",
                        "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"},
                       1);
    fs.CurrencyString = locale.currencySymbol();
    fs.ThousandSeparator = locale.groupSeparator().at(0);
    fs.DecimalSeparator = locale.decimalPoint().at(0);
    // A comma cannot separate list items that use it as their decimal sign.
    fs.ListSeparator = fs.DecimalSeparator == u',' ? QChar(u';') : QChar(u',');
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    fs.DateSeparator = FirstSeparator(shortDate, u'/');
    fs.TimeSeparator = FirstSeparator(locale.timeFormat(QLocale::ShortFormat), u':');
    fs.ShortDateFormat = PatternFromLocale(shortDate);
    fs.LongDateFormat = PatternFromLocale(locale.dateFormat(QLocale::LongFormat));
    fs.TimeAMString = locale.amText();
    fs.TimePMString = locale.pmText();
    fs.ShortTimeFormat = TimeFormat(locale, false);
    fs.LongTimeFormat = TimeFormat(locale, true);
    for (int m = 1; m <= 12; ++m) {
        fs.ShortMonthNames[m - 1] = locale.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames[m - 1] = locale.monthName(m, QLocale::LongFormat);
    }
    for (int d = 0; d < 7; ++d) {
        // Slots 1 to 6 carry Qt's own numbers, matching the index Run computes.
        const int qtDay = d == 0 ? 7 : d; // Qt counts from Monday
        fs.ShortDayNames[d] = locale.dayName(qtDay, QLocale::ShortFormat);
        fs.LongDayNames[d] = locale.dayName(qtDay, QLocale::LongFormat);
    }
    return fs;
}

void InitFormatSettings() {
    // Qt carries the locale data itself, so Spanish (Mexico) is there whatever the system
    // has installed.
    FormatSettingsMX = TFormatSettings::FromLocale(QLocale(QLocale::Spanish, QLocale::Mexico));
    // Copied only once the locale's record is filled; names, long date and time patterns stay as
    // the locale has them.
    DefaultFormatSettings = FormatSettingsMX;
    DefaultFormatSettings.ThousandSeparator = u',';
    DefaultFormatSettings.DecimalSeparator = u'.';
    DefaultFormatSettings.DateSeparator = u'/';
    DefaultFormatSettings.TimeSeparator = u':';
    DefaultFormatSettings.ListSeparator = u',';
    DefaultFormatSettings.CurrencyString = QStringLiteral("$");
    DefaultFormatSettings.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
}

QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &settings) {
    const TParts parts = Decode(value);
    // Tested on rounded parts, so a value under half a millisecond from midnight has no time.
    const bool hasTime = parts.Hour || parts.Minute || parts.Second || parts.Msec;
    return TFormatter(settings, parts, hasTime).Run(format, 0);
}

QString DateTimeToStr(TDateTime value, const TFormatSettings &settings) {
    // With the defaults set, 2.0 prints just 01/01/1900.
    return FormatDateTime(QStringLiteral("c"), value, settings);
}
