// The deck's settings file as written, and the audit trail of what changed in it. On the
// user-interface thread.
#include "Deck1Frm.h"

#include "DeckSettingsCommand.h"
#include "IniFile.h"
#include "ProgramLog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>

namespace {

const char kSection[] = "CONFIG";

} // namespace

void TfrmDeck1::GuardaINI() {
    TIniFile ini(FSettingsFile);
    WriteSettings(ini);
    LogChangedSettings();
}

QList<QPair<QString, QString>> TfrmDeck1::LoggedSettings() const {
    // Every key the operator sets, but the device's position (its name stands for it) and
    // "Desactivar", which is logged as it is clicked.
    static const QSet<QString> logged = [] {
        QSet<QString> keys;
        for (const QString &key : DeckSettingsCommand::Keys())
            if (key != QLatin1String("Dispositivo") && key != QLatin1String("Desactivado"))
                keys.insert(key);
        return keys;
    }();
    QList<QPair<QString, QString>> values = SettingsValues();
    values.removeIf([](const QPair<QString, QString> &v) { return !logged.contains(v.first); });
    return values;
}

void TfrmDeck1::LogChangedSettings() {
    // What the operator changed goes to the log, as an audit trail: told against the deck as it
    // was read or last saved, so that a key missing from the file (an older version's, one
    // written by hand) is not told as changed when it is first written with what was read.
    const QList<QPair<QString, QString>> now = LoggedSettings();
    for (const auto &[key, value] : now) {
        const QString before = FSavedSettings.value(key);
        if (value != before)
            LogLine(QStringLiteral("Cabina %1: %2 cambió de \"%3\" a \"%4\"")
                        .arg(FNumero + 1)
                        .arg(key, before, value));
    }
    for (const auto &[key, value] : now)
        FSavedSettings.insert(key, value);
}

void TfrmDeck1::WriteSettings(TIniFile &ini) {
    for (const auto &[key, value] : SettingsValues())
        ini.WriteString(kSection, key, value);
}

QList<QPair<QString, QString>> TfrmDeck1::SettingsValues() const {
    // What the settings file holds for the deck as it stands, key by key, in the file's order.
    QList<QPair<QString, QString>> values;
    const auto put = [&values](const char *key, const QString &value) {
        values.append({QString::fromUtf8(key), value});
    };
    const auto number = [](int value) { return QString::number(value); };
    put("Separar", chkSeparar->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    put("Estereo", chkEstereo->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    put("Estación1", edEstacion1->text());
    put("Estación2", edEstacion2->text());
    put("Ruta", edRuta->text());
    // An absent device keeps what was stored for it.
    const bool absent =
        cmbTarjetas->currentIndex() < 0 || IsPlaceholder(cmbTarjetas->currentIndex());
    put("Dispositivo",
        number(absent && FRecordarDispositivo ? FDispositivoPos : cmbTarjetas->currentIndex()));
    const QString deviceName =
        QString::fromUtf8(absent ? FDispositivoNombre : cmbTarjetas->currentData().toByteArray());
    if (TIniFile::CanStore(deviceName))
        put("DispositivoNombre", deviceName);
    put("Entrada",
        number(absent && FRecordarDispositivo ? FEntradaPos : cmbEntradas->currentIndex()));
    // A value typed rather than chosen has no position in its list: it is kept as text too, and
    // the position is that of the nearest value offered, for older readers.
    put("Muestreo", number(NearestIndex(cmbMuestreos)));
    put("MuestreoHz", cmbMuestreos->currentText().trimmed());
    put("BitRate", number(NearestIndex(cmbBitsSeg)));
    put("BitsSegundo", cmbBitsSeg->currentText().trimmed());
    put("Formato", QLatin1String(RecordingFormatKey(Formato())));
    put("Inicio", number(cmbInicio->currentIndex()));
    put("Fin", number(cmbFin->currentIndex()));
    put("Semana", FSemana ? Schedule::FormatWeek(*FSemana) : QString());
    put("PUEDESEPARAR", number(0));
    put("Min/Hora", number(NearestIndex(cmbDuracion)));
    put("MinutosArchivo", cmbDuracion->currentText().trimmed());
    put("DiasGuardar", number(edDiasGuardar->value()));
    put("SilencioDB", number(edSilencioDB->value()));
    put("SilencioSeg", number(edSilencioSeg->value()));
    put("Desactivado", number(FDesactivado ? 1 : 0));
    return values;
}
