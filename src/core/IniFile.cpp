#include "IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <limits>
#include <optional>

EIniFileException::EIniFileException(const QString &message)
    : std::runtime_error(message.toStdString()) {}

namespace {

// One physical line of the file: its bytes without the line end, and the line end itself
// ("\r\n", "\n", or empty for a last line without one), so that untouched lines are written
// back byte for byte.
struct TLine {
    QByteArray Text;
    QByteArray End;
};

std::vector<TLine> SplitLines(const QByteArray &data) {
    std::vector<TLine> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype lf = data.indexOf('\n', start);
        if (lf < 0) {
            lines.push_back({data.mid(start), {}});
            break;
        }
        qsizetype textEnd = lf;
        if (textEnd > start && data.at(textEnd - 1) == '\r')
            --textEnd;
        lines.push_back({data.mid(start, textEnd - start), data.mid(textEnd, lf + 1 - textEnd)});
        start = lf + 1;
    }
    return lines;
}

QString Decode(const QByteArray &bytes) {
    QStringDecoder decoder("windows-1252");
    return decoder.decode(bytes);
}

std::optional<QByteArray> Encode(const QString &text) {
    QStringEncoder encoder("windows-1252");
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

// A stray carriage return (a hand-edited file with CR CR LF line ends) is blank as well, as the
// profile functions take it.
bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}

QString Trimmed(const QString &s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && IsBlank(s.at(b)))
        ++b;
    while (e > b && IsBlank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

// The name of a section line ("[name]"), or nothing for any other line.
std::optional<QString> SectionName(const QString &line) {
    const QString t = Trimmed(line);
    if (!t.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    return Trimmed(close < 0 ? t.mid(1) : t.mid(1, close - 1));
}

bool SameName(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key stands in a parsed file.
struct TLocation {
    qsizetype SectionLine = -1; // the section header, -1 when the section is missing
    qsizetype KeyLine = -1;     // the key's line, -1 when the key is missing
    qsizetype LastLine = -1;    // last non-blank line of the section
    QString Value;
};

TLocation Locate(const std::vector<TLine> &lines, const QString &section, const QString &key) {
    TLocation loc;
    // Keys written before any section (a line appended to a file that did not exist) belong to
    // the settings' own section.
    bool inside = SameName(section, QLatin1String(TIniFile::LeadingSection));
    bool leading = true;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const QString text = Decode(lines[i].Text);
        if (const auto name = SectionName(text)) {
            if (inside && !leading)
                break; // only the first section of that name counts
            leading = false;
            inside = SameName(*name, section);
            if (inside)
                loc.SectionLine = loc.LastLine = i;
            continue;
        }
        if (!inside)
            continue;
        if (!Trimmed(text).isEmpty())
            loc.LastLine = i;
        const qsizetype eq = text.indexOf(u'=');
        if (eq < 0 || loc.KeyLine >= 0)
            continue;
        if (SameName(Trimmed(text.left(eq)), key)) {
            loc.KeyLine = i;
            loc.Value = Trimmed(text.mid(eq + 1));
        }
    }
    return loc;
}

std::optional<QByteArray> ReadAll(const QString &fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> Lookup(const QString &fileName, const QString &section, const QString &key) {
    const auto data = ReadAll(fileName);
    if (!data)
        return std::nullopt;
    const TLocation loc = Locate(SplitLines(*data), section, key);
    if (loc.KeyLine < 0)
        return std::nullopt;
    return loc.Value.left(TIniFile::MaxValueLength);
}

bool HasLineBreakingChar(const QString &text) {
    for (QChar c : text)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return true;
    return false;
}

} // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const {
    return Lookup(FFileName, section, key).value_or(def);
}

bool TIniFile::ParseInteger(const QString &text, int &result) {
    const QString t = Trimmed(text);
    bool ok = false;
    qlonglong value = 0;
    qsizetype pos = 0;
    const bool negative = t.startsWith(u'-');
    if (negative || t.startsWith(u'+'))
        pos = 1;
    const QString digits = t.mid(pos);
    if (digits.isEmpty())
        return false;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString hex = digits.mid(2);
        if (hex.isEmpty() || hex.size() > 8)
            return false;
        for (QChar c : hex)
            if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c))
                return false;
        // Eight hexadecimal digits are a 32-bit pattern: 0xFFFFFFFF is -1.
        value = qint32(quint32(hex.toULongLong(&ok, 16)));
    } else {
        for (QChar c : digits)
            if (c < u'0' || c > u'9')
                return false;
        value = digits.toLongLong(&ok, 10);
    }
    if (!ok)
        return false;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    result = int(value);
    return true;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const {
    const auto text = Lookup(FFileName, section, key);
    int value = def;
    if (!text || !ParseInteger(*text, value))
        return def;
    return value;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const {
    return Lookup(FFileName, section, key).has_value();
}

QStringList TIniFile::Ignored() const {
    QStringList ignored;
    const auto data = ReadAll(FFileName);
    if (!data)
        return ignored;
    QString section = QLatin1String(LeadingSection);
    bool seenLeading = false;
    for (const TLine &line : SplitLines(*data)) {
        const QString text = Trimmed(Decode(line.Text));
        if (text.isEmpty() || text.startsWith(u';') || text.startsWith(u'#'))
            continue;
        if (const auto name = SectionName(text)) {
            // A second section of the same name is never read: the first one wins.
            if (SameName(*name, QLatin1String(LeadingSection)) && seenLeading)
                section = QStringLiteral("%1 (repetida)").arg(*name);
            else
                section = *name;
            seenLeading = seenLeading || SameName(*name, QLatin1String(LeadingSection));
            continue;
        }
        const qsizetype eq = text.indexOf(u'=');
        if (eq <= 0)
            ignored << QStringLiteral("la línea «%1» no es CLAVE=valor").arg(text.left(60));
        else if (!SameName(section, QLatin1String(LeadingSection)))
            ignored << QStringLiteral("%1 está en la sección [%2]; solo se lee [%3]")
                           .arg(Trimmed(text.left(eq)), section, QLatin1String(LeadingSection));
    }
    return ignored;
}

bool TIniFile::CanStore(const QString &value) {
    return !HasLineBreakingChar(value) && Encode(value).has_value();
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
    for (const QString *part : {&section, &key, &value})
        if (!CanStore(*part))
            throw EIniFileException(
                QStringLiteral("No se puede guardar \"%1\" en %2: el texto lleva saltos de línea "
                               "o caracteres que el archivo de configuración no admite.")
                    .arg(key, FFileName));

    QByteArray data;
    if (QFile::exists(FFileName)) {
        const auto existing = ReadAll(FFileName);
        // A file that exists but cannot be read must not be replaced by one holding a single
        // key: everything else in it would be lost.
        if (!existing)
            throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FFileName));
        data = *existing;
    }
    std::vector<TLine> lines = SplitLines(data);
    QByteArray eol = "\n";
    for (const TLine &line : lines)
        if (!line.End.isEmpty()) {
            eol = line.End;
            break;
        }

    const QByteArray entry = *Encode(key) + '=' + *Encode(value);
    const TLocation loc = Locate(lines, section, key);
    if (loc.KeyLine >= 0) {
        lines[loc.KeyLine].Text = entry;
    } else {
        if (!lines.empty() && lines.back().End.isEmpty())
            lines.back().End = eol;
        if (loc.SectionLine >= 0) {
            lines.insert(lines.begin() + loc.LastLine + 1, TLine{entry, eol});
        } else {
            lines.push_back({'[' + *Encode(section) + ']', eol});
            lines.push_back({entry, eol});
        }
    }

    QByteArray out;
    out.reserve(data.size() + entry.size() + 16);
    for (const TLine &line : lines)
        out += line.Text + line.End;

    // Written through a temporary file and renamed over the old one, so that a power cut in
    // the middle of a write leaves the previous settings rather than half a file.
    QSaveFile file(FFileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FFileName));
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
