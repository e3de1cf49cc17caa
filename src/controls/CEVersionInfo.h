#pragma once

#include <QObject>
#include <QString>

// The version strings of an executable. The build writes them into an ELF section of the
// program file (cmake/VersionInfo.cmake); this reads them back from the file on disk, so what
// the window shows is what the installed file says about itself.
class TCEVersionInfo : public QObject {
    Q_OBJECT
public:
    static inline const QString NotAvailable = QStringLiteral("<info not available>");

    // Reads the running executable's version.
    explicit TCEVersionInfo(QObject *owner = nullptr);

    // Fills every property from the file at path; a file without version strings gives
    // NotAvailable in all fourteen.
    void GetInfo(const QString &path);

    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString Internalname;
    QString LegalCopyright;
    QString LegalTradeMarks;
    QString OriginalFilename;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    QString MajorVersion;
    QString MinorVersion;
    QString Release;
    QString Build;
};

// The raw "Name=value" strings of a file's version section, or nothing when it has none.
// Exposed for tests and for the crash report.
bool ReadVersionStrings(const QString &path, QList<QPair<QString, QString>> &strings);
