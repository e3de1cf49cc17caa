#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Files a check opens on someone else's word (a manifest's line, a folder's entries, a key named
// on the command line): only a regular file, reached without following a link and opened
// without waiting on a pipe or a device, so that no entry can hang the check or lead it out of
// the tree. Any thread.
namespace RegularFile {

// Opens path for reading into file; false, with why in the operator's words, when it is not a
// regular file or cannot be opened.
bool Open(const QString &path, QFile &file, QString *why = nullptr);
// The whole file when it is a regular one of at most maxBytes; empty, with why, otherwise.
QByteArray Read(const QString &path, qint64 maxBytes, QString *why = nullptr);

} // namespace RegularFile
