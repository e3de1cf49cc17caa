#pragma once

#include <QByteArray>
#include <QString>

// A small file of secrets (a password, its hash): made readable and writable by its owner
// alone before anything is in it, and put in place of the old one at once, never half written.
// Throws std::runtime_error, with the reason in Spanish, when it cannot be written.
void WritePrivateFile(const QString &path, const QByteArray &bytes);
// Its first line (at most 4 KiB); empty when there is none.
QByteArray ReadPrivateLine(const QString &path);
