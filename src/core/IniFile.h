#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// Raised when a settings file cannot be written. The text is what the operator sees in the
// error report, so it keeps the wording stations already know.
class EIniFileException : public std::runtime_error {
public:
    explicit EIniFileException(const QString &message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// INI file in Windows-1252, read and written the way the station's settings files have always
// been: one line per key, keys and sections matched without case, the first of duplicate keys
// or sections wins, and a write changes exactly one line, keeping every other byte of the file.
//
// Nothing is cached: every call opens the file by its path, so a reader always sees the last
// write, also one made by another window or by the engineer with a text editor.
//
// Called on the user-interface thread.
class TIniFile {
public:
    static constexpr int MaxValueLength = 2047;
    // The settings' own section, which also holds the keys written before any section.
    static constexpr char LeadingSection[] = "CONFIG";

    explicit TIniFile(QString fileName);

    const QString &FileName() const { return FFileName; }

    // Reading never fails: a missing or unreadable file, section or key gives the default.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // Decimal, or hexadecimal behind "0x"; anything else (or out of 32-bit range) gives def.
    int ReadInteger(const QString &section, const QString &key, int def) const;
    // True when the value reads as a non-zero integer.
    bool ReadBool(const QString &section, const QString &key, bool def) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // Each write sets one key, creating the file and the section when missing. Throws
    // EIniFileException ("Unable to write to <path>") when the file cannot be written, and
    // refuses text that would break the file (line breaks) or that Windows-1252 cannot hold.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

    // Whether a text can be stored as a value: no control characters that would end the line
    // and nothing outside Windows-1252. Fields that end up in a settings file check with it
    // where the operator types.
    static bool CanStore(const QString &value);

    static bool ParseInteger(const QString &text, int &result);

    // What the program never reads in this file, each with why (in Spanish): keys in a section
    // other than the settings' own, a repeated one, and lines that are not CLAVE=valor.
    QStringList Ignored() const;

private:
    QString FFileName;
};
