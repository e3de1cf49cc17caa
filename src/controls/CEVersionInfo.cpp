/*
 * Reads version texts that a program carries in a named section of its own ELF file and shares
 * them out among the fields of a QObject. The path is checked as ELF, its 32 or 64 bit section
 * table is searched, and the section's text is cut into name=value lines. Each read from the file
 * goes through one bounds check. A failure on the way comes back as an empty optional, then as
 * false, and finally as NotAvailable in the fields.
 */
#include "CEVersionInfo.h"

#include <QCoreApplication>
#include <QFile>

#include <elf.h>

#include <cstring>
#include <optional>

namespace {

constexpr char kSectionName[] = ".guardavoz_version";
constexpr char kHeaderLine[] = "GUARDAVOZ-VERSION-1";
constexpr quint64 kMaxSectionSize = 64 * 1024;

// One form for both ELF classes, with the fields widened. Name is an offset into the table of
// section names, not the text itself.
struct TSection {
    quint64 Offset = 0;
    quint64 Size = 0;
    quint32 Name = 0;
};

// Reads exactly size bytes at offset, or nothing: a truncated or hostile file never makes us
// read outside what it holds.
std::optional<QByteArray> ReadAt(QFile &file, quint64 offset, quint64 size) {
    // The size is compared first so that the subtraction cannot wrap, as offset + size could with
    // huge values. In a file of 100 bytes, a read of 40 is accepted up to offset 60.
    if (size > quint64(file.size()) || offset > quint64(file.size()) - size)
        return std::nullopt;
    if (!file.seek(qint64(offset)))
        return std::nullopt;
    QByteArray data = file.read(qint64(size));
    if (quint64(data.size()) != size)
        return std::nullopt;
    return data;
}

// Both ELF classes use the same field names with different widths, so one body serves both.
// Returns nothing if the section is absent, too large or out of bounds.
template <typename Ehdr, typename Shdr> std::optional<QByteArray> FindSection(QFile &file) {
    const auto headerBytes = ReadAt(file, 0, sizeof(Ehdr));
    if (!headerBytes)
        return std::nullopt;
    Ehdr header;
    std::memcpy(&header, headerBytes->constData(), sizeof header);
    // The table is indexed below in steps of sizeof(Shdr), so the entry size must match exactly,
    // and the index of the name section must lie inside the table.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 ||
        header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    // The count has 16 bits, so the product cannot overflow: 65535 entries of 64 bytes are about 4
    // MiB.
    const auto table = ReadAt(file, header.e_shoff, quint64(header.e_shnum) * sizeof(Shdr));
    if (!table)
        return std::nullopt;
    // Copies the entry out, since the byte array promises no alignment for Shdr. The index must be
    // below e_shnum.
    auto section = [&](int i) {
        Shdr s;
        std::memcpy(&s, table->constData() + qsizetype(i) * qsizetype(sizeof(Shdr)), sizeof s);
        return TSection{quint64(s.sh_offset), quint64(s.sh_size), quint32(s.sh_name)};
    };
    const TSection names = section(header.e_shstrndx);
    // The name table may take up to 1 MiB, sixteen times the limit for the version section, as it
    // holds the names of all the sections.
    if (names.Size > kMaxSectionSize * 16)
        return std::nullopt;
    const auto nameTable = ReadAt(file, names.Offset, names.Size);
    if (!nameTable)
        return std::nullopt;
    for (int i = 0; i < header.e_shnum; ++i) {
        const TSection s = section(i);
        // A bad name offset rules out this section only; the search goes on.
        if (s.Name >= quint64(nameTable->size()))
            continue;
        const char *name = nameTable->constData() + s.Name;
        const auto room = size_t(nameTable->size()) - s.Name;
        // strnlen returns room when no terminator comes before the table's end; strcmp would then
        // read past it, so that test goes first.
        if (strnlen(name, room) == room || std::strcmp(name, kSectionName) != 0)
            continue;
        // The first section with the name decides: if it is too large, no later one is tried.
        if (s.Size > kMaxSectionSize)
            return std::nullopt;
        return ReadAt(file, s.Offset, s.Size);
    }
    return std::nullopt;
}

std::optional<QByteArray> VersionSection(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // These first bytes are laid out alike in both classes, so they can be read before the
    // header's size is known.
    const auto ident = ReadAt(file, 0, EI_NIDENT);
    if (!ident || std::memcmp(ident->constData(), ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    // The program only reads files built for the machine it runs on.
    if (ident->at(EI_DATA) != ELFDATA2LSB)
        return std::nullopt;
    if (ident->at(EI_CLASS) == ELFCLASS64)
        return FindSection<Elf64_Ehdr, Elf64_Shdr>(file);
    if (ident->at(EI_CLASS) == ELFCLASS32)
        return FindSection<Elf32_Ehdr, Elf32_Shdr>(file);
    return std::nullopt;
}

// Text before the first separator, and what follows it; without a separator the first part
// is empty and the rest stays whole.
QString TakePart(QString &rest, const QString &separator) {
    const qsizetype at = rest.indexOf(separator);
    if (at < 0)
        return {};
    const QString part = rest.left(at);
    rest = rest.mid(at + separator.size());
    return part;
}

} // namespace

// The list is emptied even on failure. True means that the header line matched, and the list may
// still be empty; order and repeated names are kept.
bool ReadVersionStrings(const QString &path, QList<QPair<QString, QString>> &strings) {
    strings.clear();
    const auto section = VersionSection(path);
    if (!section)
        return false;
    QByteArray data = *section;
    // Whatever follows the first zero byte is dropped, so that padding does not end up in the last
    // value.
    const qsizetype nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    const QStringList lines = QString::fromUtf8(data).split(u'\n');
    if (lines.isEmpty() || lines.first() != QLatin1String(kHeaderLine))
        return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype eq = lines.at(i).indexOf(u'=');
        // Skips lines with no equals sign or no name. Only the first sign divides: "A=b=c" gives
        // the name "A" and the value "b=c".
        if (eq > 0)
            strings.append({lines.at(i).left(eq), lines.at(i).mid(eq + 1)});
    }
    return true;
}

TCEVersionInfo::TCEVersionInfo(QObject *owner) : QObject(owner) {
    GetInfo(QCoreApplication::applicationFilePath());
}

void TCEVersionInfo::GetInfo(const QString &path) {
    QList<QPair<QString, QString>> strings;
    // Runs parallel to names below: each position pairs a field with its key, so a change to one
    // list needs the same change in the other.
    QString *const named[] = {&CompanyName,    &FileDescription, &FileVersion,      &Internalname,
                              &LegalCopyright, &LegalTradeMarks, &OriginalFilename, &ProductName,
                              &ProductVersion, &Comments};
    static const char *const names[] = {
        "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
        "LegalTradeMarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"};
    if (!ReadVersionStrings(path, strings)) {
        for (QString *p : named)
            *p = NotAvailable;
        MajorVersion = MinorVersion = Release = Build = NotAvailable;
        return;
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        // A name missing from a readable section leaves its field empty, not NotAvailable. With
        // repeated names the first one wins.
        named[i]->clear();
        for (const auto &[name, value] : strings)
            if (name == QLatin1String(names[i])) {
                *named[i] = value;
                break;
            }
    }

    QString separator;
    // A point takes precedence: a comma separates the parts only when the text has no point at
    // all.
    if (FileVersion.contains(u'.'))
        separator = QStringLiteral(".");
    else if (FileVersion.contains(u','))
        separator = QStringLiteral(",");
    if (separator.isEmpty()) { // also when FileVersion is empty
        MajorVersion = MinorVersion = Release = Build = NotAvailable;
        return;
    }
    QString rest = FileVersion;
    MajorVersion = TakePart(rest, separator);
    MinorVersion = TakePart(rest, separator);
    Release = TakePart(rest, separator);
    Build = rest;
}
