#include "Bloqueo.h"

#include <QCryptographicHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QStringEncoder>

QString MD5Hex(const QString &text) {
    QStringEncoder encoder("windows-1252");
    const QByteArray bytes = encoder.encode(text);
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

bool SameDigest(const QString &a, const QString &b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // Every byte is looked at whatever the lengths and the first difference.
    const qsizetype n = std::max(x.size(), y.size());
    unsigned difference = unsigned(x.size() != y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char cx = i < x.size() ? static_cast<unsigned char>(x[i]) : 0;
        const unsigned char cy = i < y.size() ? static_cast<unsigned char>(y[i]) : 0;
        difference |= unsigned(cx ^ cy);
    }
    return difference == 0;
}

QString AskPassword(QWidget *parent) {
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("dlgContrasena"));
    box.setWindowTitle(QStringLiteral("Contraseña"));
    box.setLabelText(QStringLiteral("Escriba la contresaña:"));
    box.setTextEchoMode(QLineEdit::Password);
    box.setTextValue(QString());
    if (box.exec() != QDialog::Accepted)
        return {};
    return box.textValue();
}
