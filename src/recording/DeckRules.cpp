/*
 * Judges each typed deck setting from its arguments alone: nothing is remembered between calls and
 * no settings file is opened, so the checks can run in any order. The checks on typed numbers go
 * through ParseWholeNumber first and then apply their own limits. An empty number therefore fails,
 * while an empty name or folder passes and is left for DeckSettingsCommand::MissingField to
 * report. What an encoder can do comes from RecordingFormatRates or from the list the caller hands
 * in.
 */
#include "DeckRules.h"

#include "IniFile.h"

#include <QFile>

#include <climits>

namespace DeckRules {

QString StationNameError(const QString &name) {
    if (name.isEmpty())
        return {};
    if (name.contains(u'/') || name.contains(u'\\'))
        return QStringLiteral("El nombre de la estación no puede llevar \"/\" ni \"\\\": se usa "
                              "como nombre de carpeta.");
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.startsWith(u'.'))
        return QStringLiteral("El nombre de la estación no puede empezar con un punto.");
    for (QChar c : name)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("El nombre de la estación no puede llevar caracteres de "
                                  "control.");
    if (!TIniFile::CanStore(name))
        return QStringLiteral("El nombre de la estación lleva caracteres que no se pueden "
                              "guardar (solo letras del alfabeto latino occidental).");
    // The limit is in bytes, not letters: "Estación" is 8 characters but 9 bytes in UTF-8, so an
    // accented name reaches it sooner.
    if (const qsizetype bytes = QFile::encodeName(name).size(); bytes > LongestStationName)
        return QStringLiteral("El nombre de la estación es demasiado largo para nombrar sus "
                              "archivos (%1 bytes; como mucho %2).")
            .arg(bytes)
            .arg(LongestStationName);
    return {};
}

QString FolderError(const QString &folder) {
    if (folder.isEmpty())
        return {};
    // A relative path would depend on the directory the program was started from. Only the form is
    // judged here, not whether the folder exists.
    if (!folder.startsWith(u'/'))
        return QStringLiteral("La ruta debe ser una carpeta completa, que empiece con \"/\".");
    if (!TIniFile::CanStore(folder))
        return QStringLiteral("La ruta lleva caracteres que no se pueden guardar en la "
                              "configuración.");
    return {};
}

// Digits only, after trimming: "+5", "-5" and "1 000" all fail. A number too large for int, such
// as 3000000000, gets past the digit loop and is refused by toInt, which sets value to 0. Use
// value only when the result is true.
bool ParseWholeNumber(const QString &text, int &value) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    for (QChar c : t)
        if (c < u'0' || c > u'9')
            return false;
    bool ok = false;
    value = t.toInt(&ok);
    return ok;
}

QString SampleRateError(const QString &text) {
    int value = 0;
    if (!ParseWholeNumber(text, value) || value <= 0)
        return QStringLiteral("El muestreo debe ser un número entero de hertz, por ejemplo "
                              "44100.");
    return {};
}

QString CaptureRateError(TRecordingFormat format, int rate, int channels) {
    if (!RecordingFormatRates(format, DWORD(rate), DWORD(channels)))
        return QStringLiteral("%1 no graba a %2 Hz en %3.")
            .arg(QLatin1String(RecordingFormatKey(format)))
            .arg(rate)
            .arg(channels == 2 ? QStringLiteral("estéreo") : QStringLiteral("mono"));
    return {};
}

// The limits alone decide, not the FileLengths list: 7 is judged although the list does not offer
// it.
QString FileLengthError(const QString &text) {
    int value = 0;
    if (!ParseWholeNumber(text, value) || value < MinFileLength || value > MaxFileLength)
        return QStringLiteral("Los minutos por archivo deben ser un número entero de %1 a %2.")
            .arg(MinFileLength)
            .arg(MaxFileLength);
    return {};
}

// The parsed number is turned back into text before the lookup, so " 064000" matches an offered
// "64000". With nothing offered no value can pass, and the message says so instead of showing an
// empty list.
QString BitRateError(const QString &text, const QStringList &offered) {
    int value = 0;
    if (!ParseWholeNumber(text, value) || !offered.contains(QString::number(value)))
        return offered.isEmpty()
                   ? QStringLiteral("El codificador no ofrece tasas de bits para este muestreo.")
                   : QStringLiteral("La tasa de bits debe ser una de las que ofrece el "
                                    "codificador: %1.")
                         .arg(offered.join(QStringLiteral(", ")));
    return {};
}

QStringList StartHours() {
    QStringList list;
    for (int h = 0; h < 24; ++h)
        list << QStringLiteral("%1:00").arg(h, 2, 10, QChar(u'0'));
    return list;
}

// An end hour is shown by its last minute, so the same position in both lists spans one hour: 7
// gives "07:00" and "07:59".
QStringList EndHours() {
    QStringList list;
    for (int h = 0; h < 24; ++h)
        list << QStringLiteral("%1:59").arg(h, 2, 10, QChar(u'0'));
    return list;
}

} // namespace DeckRules
