/*
 * Changes a deck's settings file from typed key and value pairs, refusing the whole set if one of
 * them fails. Apply settles the spelling of the keys, lays the new values over the stored ones,
 * checks each pair and then the deck that would result, and writes only once no error has been
 * gathered. The combined checks need that merged view, since changing one key can make a stored
 * value of another invalid. MissingField works apart from this: it takes a deck's values directly
 * and names the first thing that keeps the deck from being complete.
 */
#include "DeckSettingsCommand.h"

#include "AudioLib.h"
#include "DeckRules.h"
#include "IniFile.h"
#include "Schedule.h"

#include <QHash>

namespace DeckSettingsCommand {

namespace {

const QString kSection = QStringLiteral("CONFIG");

// Both ends are allowed. DeckRules::ParseWholeNumber would not do here, because it refuses the
// minus sign that SilencioDB needs for its range of -90 to 0.
QString RangeError(const QString &value, int low, int high, const QString &what) {
    int number = 0;
    if (!TIniFile::ParseInteger(value.trimmed(), number) || number < low || number > high)
        return QStringLiteral("%1 debe ser un número entero de %2 a %3.")
            .arg(what)
            .arg(low)
            .arg(high);
    return {};
}

// The message has no subject because Apply's check puts the key before it: "Separar: debe ser 0 o
// 1."
QString FlagError(const QString &value) {
    const QString v = value.trimmed();
    return v == QLatin1String("0") || v == QLatin1String("1") ? QString()
                                                              : QStringLiteral("debe ser 0 o 1.");
}

// The table ends with a zero. A null pointer means the format does not take this rate and channel
// count, and gives an empty list.
QStringList OfferedRates(TRecordingFormat format, int rate, int channels) {
    QStringList offered;
    for (const DWORD *r = RecordingFormatRates(format, DWORD(rate), DWORD(channels)); r && *r; ++r)
        offered << QString::number(*r);
    return offered;
}

// The position an older reader takes, of the value nearest in the list.
int NearestIndex(const QStringList &list, int value) {
    // The strict comparison leaves a tie with the earlier entry: in FileLengths, 45 is 15 away
    // from both 30 and 60 and gives position 3, that of 30. An empty list gives 0.
    int best = 0;
    for (int i = 0; i < list.size(); ++i)
        if (std::abs(list.at(i).toInt() - value) < std::abs(list.at(best).toInt() - value))
            best = i;
    return best;
}

} // namespace

// The keys Apply accepts, in the order its unknown-key message lists them. The position keys
// Muestreo, Min/Hora and BitRate are left out, so they cannot be typed: Apply derives them from
// the values.
QStringList Keys() {
    return {QStringLiteral("Estación1"),
            QStringLiteral("Estación2"),
            QStringLiteral("Separar"),
            QStringLiteral("Estereo"),
            QStringLiteral("Ruta"),
            QStringLiteral("DispositivoNombre"),
            QStringLiteral("Dispositivo"),
            QStringLiteral("Entrada"),
            QStringLiteral("MuestreoHz"),
            QStringLiteral("BitsSegundo"),
            QStringLiteral("Formato"),
            QStringLiteral("Inicio"),
            QStringLiteral("Fin"),
            QStringLiteral("Semana"),
            QStringLiteral("MinutosArchivo"),
            QStringLiteral("DiasGuardar"),
            QStringLiteral("SilencioDB"),
            QStringLiteral("SilencioSeg"),
            QStringLiteral("Desactivado")};
}

// Finds the stored spelling of a key typed without accents or in another case. Form D splits "ó"
// into "o" and a combining accent, which is then dropped, so "ESTACION1" and "Estación1" both fold
// to "estacion1". Spaces are kept and prevent a match. The result is empty when no key matches.
QString KeyMeant(const QString &typed) {
    const auto folded = [](const QString &key) {
        QString plain;
        for (const QChar c : key.normalized(QString::NormalizationForm_D))
            if (c.category() != QChar::Mark_NonSpacing)
                plain += c.toLower();
        return plain;
    };
    for (const QString &key : Keys())
        if (folded(key) == folded(typed))
            return key;
    return {};
}

// Returns every message gathered up to the gate that stopped it, or an empty list once the values
// are written. A key given twice has each value checked; the last one counts in the combined
// checks and is also the last written.
QStringList Apply(const QString &settingsFile, const QList<QPair<QString, QString>> &typed) {
    QStringList errors;
    QList<QPair<QString, QString>> pairs;
    // An unknown key stays as typed, so that the error can quote it.
    for (const auto &[key, value] : typed)
        pairs.append({KeyMeant(key).isEmpty() ? key : KeyMeant(key), value});
    const QStringList keys = Keys();
    // The deck as it would be, key by key: the file's values with the new ones over them.
    TIniFile ini(settingsFile);
    // Holds only the keys the file really has, so a lookup can tell an absent key and use its
    // default.
    QHash<QString, QString> deck;
    for (const QString &key : keys)
        if (ini.ValueExists(kSection, key))
            deck.insert(key, ini.ReadString(kSection, key, {}));
    for (const auto &[key, value] : pairs) {
        if (!keys.contains(key)) {
            errors << QStringLiteral("%1: clave desconocida (se aceptan %2).")
                          .arg(key, keys.join(QStringLiteral(", ")));
            continue;
        }
        if (!TIniFile::CanStore(value)) {
            errors << QStringLiteral("%1: el valor lleva caracteres que no se pueden guardar en "
                                     "la configuración.")
                          .arg(key);
            continue;
        }
        deck.insert(key, value);
    }
    // The checks below rely on known keys and storable values, so they are not reached with
    // others.
    if (!errors.isEmpty())
        return errors;

    const auto check = [&](const QString &key, const QString &error) {
        if (!error.isEmpty())
            errors << key + QStringLiteral(": ") + error;
    };
    // Tells whether this command touches a key. Rules joining several keys use it so that a
    // conflict already in the file does not block an unrelated change.
    const auto given = [&](const char *key) {
        for (const auto &pair : pairs)
            if (pair.first == QString::fromUtf8(key))
                return true;
        return false;
    };
    const bool split =
        deck.value(QStringLiteral("Separar"), QStringLiteral("0")).trimmed() == QLatin1String("1");
    const bool stereo =
        deck.value(QStringLiteral("Estereo"), QStringLiteral("0")).trimmed() == QLatin1String("1");
    // Rules that need one value only. DispositivoNombre has none beyond being storable, and
    // BitsSegundo waits until rate, format and channels are known. A blank Semana passes without
    // being parsed.
    for (const auto &[key, value] : pairs) {
        if (key == QStringLiteral("Estación1") || key == QStringLiteral("Estación2"))
            check(key, DeckRules::StationNameError(value));
        else if (key == QLatin1String("Ruta"))
            check(key, DeckRules::FolderError(value));
        else if (key == QLatin1String("Separar") || key == QLatin1String("Estereo") ||
                 key == QLatin1String("Desactivado"))
            check(key, FlagError(value));
        else if (key == QLatin1String("Dispositivo") || key == QLatin1String("Entrada"))
            check(key, RangeError(value, 0, 999, QStringLiteral("La posición")));
        else if (key == QLatin1String("MuestreoHz"))
            check(key, DeckRules::SampleRateError(value));
        else if (key == QLatin1String("Formato") &&
                 !RecordingFormatFromKey(value.trimmed().toStdString()))
            check(key, QStringLiteral("debe ser WMA, MP3, OPUS o FLAC."));
        else if (key == QLatin1String("Semana") && !value.trimmed().isEmpty()) {
            QString why;
            if (!Schedule::ParseWeek(value, &why))
                check(key, why);
        } else if (key == QLatin1String("Inicio") || key == QLatin1String("Fin"))
            check(key, RangeError(value, 0, 23, QStringLiteral("La hora")));
        else if (key == QLatin1String("MinutosArchivo"))
            check(key, DeckRules::FileLengthError(value));
        else if (key == QLatin1String("DiasGuardar"))
            check(key, RangeError(value, 0, 3650, QStringLiteral("Los días a guardar")));
        else if (key == QLatin1String("SilencioDB"))
            check(key, RangeError(value, -90, 0, QStringLiteral("El umbral de silencio")));
        else if (key == QLatin1String("SilencioSeg"))
            check(key, RangeError(value, 0, 3600, QStringLiteral("Los segundos de silencio")));
    }
    if (split && stereo && (given("Separar") || given("Estereo")))
        errors << QStringLiteral("Separar y Estereo: una cabina que graba dos estaciones no "
                                 "graba en estéreo.");
    // Case is ignored, so "Radio" and "RADIO" count as the same station. Two names still empty are
    // not a clash.
    if (split && !deck.value(QStringLiteral("Estación1")).isEmpty() &&
        deck.value(QStringLiteral("Estación1"))
                .compare(deck.value(QStringLiteral("Estación2")), Qt::CaseInsensitive) == 0)
        errors << QStringLiteral("Estación2: las dos estaciones tienen el mismo nombre.");
    // The bit rate must be one the encoder offers for the rate and channels the deck will have.
    int rate = 44100;
    // The rate in hertz wins; without it the older position is looked up in SampleRates, where 1
    // means 22050 and a position outside the list gives 44100. Text that is not all digits leaves
    // the 44100 set above.
    const QString rateText = deck.value(QStringLiteral("MuestreoHz"));
    if (!rateText.isEmpty())
        DeckRules::ParseWholeNumber(rateText, rate);
    else if (ini.ValueExists(kSection, QStringLiteral("Muestreo")))
        rate = DeckRules::SampleRates
                   .value(ini.ReadInteger(kSection, QStringLiteral("Muestreo"), 0),
                          QStringLiteral("44100"))
                   .toInt();
    // A format that is not recognised counts as WMA.
    const TRecordingFormat format =
        RecordingFormatFromKey(deck.value(QStringLiteral("Formato")).trimmed().toStdString())
            .value_or(TRecordingFormat::Wma);
    // A split deck gives each station one channel, so its files are mono whatever Estereo says.
    const int channels = stereo && !split ? 2 : 1;
    // Changing format or channels alone can rule out the stored rate, so the error may name
    // MuestreoHz although it was not typed.
    if (given("MuestreoHz") || given("Estereo") || given("Separar") || given("Formato"))
        check(QStringLiteral("MuestreoHz"), DeckRules::CaptureRateError(format, rate, channels));
    // Lossless takes no bit rate: whatever the file says of one is kept for another format.
    if (errors.isEmpty() && !IsLossless(format) &&
        (given("BitsSegundo") || given("MuestreoHz") || given("Estereo") || given("Separar") ||
         given("Formato"))) {
        // A stored bit rate is checked again when the rate, format or channels change: if the
        // encoder no longer offers it, the new BitsSegundo has to come in the same command. A deck
        // with no bit rate yet passes unless one was typed, and a typed blank is refused. Earlier
        // errors skip this, since the offered list would rest on a bad rate or format.
        const QString bitrate = deck.value(QStringLiteral("BitsSegundo"));
        if (given("BitsSegundo") || !bitrate.isEmpty())
            check(QStringLiteral("BitsSegundo"),
                  DeckRules::BitRateError(bitrate, OfferedRates(format, rate, channels)));
    }
    if (!errors.isEmpty())
        return errors;

    // Only typed keys are written, along with the positions derived from them. A format typed as
    // "mp3" is stored as "MP3".
    for (const auto &[key, value] : pairs) {
        ini.WriteString(kSection, key,
                        key == QLatin1String("Formato") ? value.trimmed().toUpper()
                                                        : value.trimmed());
        // Older readers take positions: kept in step with the values.
        int number = 0;
        // For example, 22050 also writes Muestreo=1, and 20 minutes writes Min/Hora=2, the
        // position of 15. The BitRate position counts within the list for the deck's new format,
        // rate and channels, so it has no meaning apart from them.
        if (key == QLatin1String("MuestreoHz") && DeckRules::ParseWholeNumber(value, number))
            ini.WriteInteger(kSection, QStringLiteral("Muestreo"),
                             NearestIndex(DeckRules::SampleRates, number));
        else if (key == QLatin1String("MinutosArchivo") &&
                 DeckRules::ParseWholeNumber(value, number))
            ini.WriteInteger(kSection, QStringLiteral("Min/Hora"),
                             NearestIndex(DeckRules::FileLengths, number));
        else if (key == QLatin1String("BitsSegundo") && DeckRules::ParseWholeNumber(value, number))
            ini.WriteInteger(
                kSection, QStringLiteral("BitRate"),
                NearestIndex(OfferedRates(format, rate, stereo && !split ? 2 : 1), number));
    }
    return {};
}

// Gives one message at a time, in a fixed order, and an empty text when the deck is complete.
// Emptiness is tested before each DeckRules check because those let an empty text pass.
QString MissingField(const TDeckValues &v) {
    if (v.Station1.isEmpty())
        return QStringLiteral("Falta el nombre de la estación 1.");
    if (const QString e = DeckRules::StationNameError(v.Station1); !e.isEmpty())
        return QStringLiteral("Estación 1: ") + e;
    // The second name matters only on a split deck; otherwise whatever it holds is ignored.
    if (v.Split) {
        if (v.Station2.isEmpty())
            return QStringLiteral("Falta el nombre de la estación 2.");
        if (const QString e = DeckRules::StationNameError(v.Station2); !e.isEmpty())
            return QStringLiteral("Estación 2: ") + e;
        if (v.Station1.compare(v.Station2, Qt::CaseInsensitive) == 0)
            return QStringLiteral("Las dos estaciones tienen el mismo nombre.");
    }
    if (v.Folder.isEmpty())
        return QStringLiteral("Falta la ruta de grabación.");
    if (const QString e = DeckRules::FolderError(v.Folder); !e.isEmpty())
        return QStringLiteral("Ruta: ") + e;
    // Device, rate and bit rate are only asked to be present here; their values are not judged.
    if (v.Device.isEmpty())
        return QStringLiteral("Falta el dispositivo de captura.");
    if (v.Rate.isEmpty())
        return QStringLiteral("Falta el muestreo.");
    if (v.Bitrate.isEmpty())
        return QStringLiteral("Falta la tasa de bits.");
    return {};
}

} // namespace DeckSettingsCommand
