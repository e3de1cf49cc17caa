#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// MD5 of a text's Windows-1252 bytes as 32 upper-case hexadecimal digits: the form the lock
// password has always been stored in.
QString MD5Hex(const QString &text);

// Compares two digests in a time that does not depend on where they differ.
bool SameDigest(const QString &a, const QString &b);

// The password prompt shared by setting and unlocking: caption "Contraseña", the characters
// hidden; cancelling gives an empty text.
QString AskPassword(QWidget *parent);
