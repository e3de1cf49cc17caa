#include "Deck1Frm.h"

#include "AudioLib.h"

#include <QLineEdit>
#include <QSignalBlocker>

// The device and input lists: devices are kept by the server's name of them, so that a list that
// shifts never gives another device, and one that is absent stays chosen until it is back.

namespace {
// Marks the stand-in entry of a device that is not there now.
constexpr int kAbsentRole = Qt::UserRole + 1;
} // namespace

void TfrmDeck1::LlenaTarjetas() {
    // What the operator chose stays chosen, by the server's name of the device.
    if (cmbTarjetas->currentIndex() >= 0 && !IsPlaceholder(cmbTarjetas->currentIndex())) {
        FDispositivoNombre = cmbTarjetas->currentData().toByteArray();
        FDispositivoPos = cmbTarjetas->currentIndex();
        FRecordarDispositivo = true;
    }
    const bool wasAbsent = IsPlaceholder(cmbTarjetas->currentIndex());
    QStringList names;
    QList<QByteArray> drivers;
    DEVICEINFO info;
    for (DWORD n = 0; RecordGetDeviceInfo(n, &info); ++n) {
        names << QString::fromUtf8(info.name);
        drivers << QByteArray(info.driver);
    }
    QList<QByteArray> current;
    for (int i = 0; i < cmbTarjetas->count(); ++i)
        if (!IsPlaceholder(i))
            current << cmbTarjetas->itemData(i).toByteArray();
    if (drivers == current && !wasAbsent)
        return;
    {
        const QSignalBlocker block(cmbTarjetas);
        cmbTarjetas->clear();
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Two devices of the same description (two null outputs, two cards of one model)
            // are told apart by the server's own names, which the tip shows for every device.
            const QString driver = QString::fromUtf8(drivers.at(i));
            const QString shown = names.count(names.at(i)) > 1
                                      ? QStringLiteral("%1 (%2)").arg(names.at(i), driver)
                                      : names.at(i);
            cmbTarjetas->addItem(shown, drivers.at(i)); // the server's name rides along
            cmbTarjetas->setItemData(int(i), driver, Qt::ToolTipRole);
        }
    }
    SelectDevice();
    if (wasAbsent && !IsPlaceholder(cmbTarjetas->currentIndex()) &&
        cmbTarjetas->currentIndex() >= 0) {
        // The device is back: its inputs, and the one that was chosen.
        cmbTarjetasChange();
        cmbEntradas->setCurrentIndex(FEntradaPos < cmbEntradas->count() ? FEntradaPos : -1);
        FEntrada = cmbEntradas->currentText();
    }
    FTarjeta = cmbTarjetas->currentText();
}

bool TfrmDeck1::IsPlaceholder(int index) const {
    return index >= 0 && cmbTarjetas->itemData(index, kAbsentRole).toBool();
}

void TfrmDeck1::SelectDevice() {
    const QSignalBlocker block(cmbTarjetas);
    int index = -1;
    if (!FDispositivoNombre.isEmpty())
        index = cmbTarjetas->findData(FDispositivoNombre);
    else if (FDispositivoPos >= 0 && FDispositivoPos < cmbTarjetas->count())
        index = FDispositivoPos;
    if (index < 0 && FRecordarDispositivo) {
        // The device is not there (unplugged, or the sound server is not up yet): it stays
        // chosen, by a stand-in entry, until it comes back. Another device is never taken.
        const QString text = !FDispositivoNombre.isEmpty()
                                 ? QString::fromUtf8(FDispositivoNombre)
                                 : QStringLiteral("n.º %1 de la lista").arg(FDispositivoPos);
        cmbTarjetas->addItem(text, FDispositivoNombre);
        index = cmbTarjetas->count() - 1;
        cmbTarjetas->setItemData(index, true, kAbsentRole);
    }
    cmbTarjetas->setCurrentIndex(index);
}

void TfrmDeck1::cmbTarjetasChange() {
    const int position = cmbTarjetas->currentIndex();
    cmbEntradas->clear();
    if (position >= 0 && !IsPlaceholder(position)) {
        RecordInit(position);
        RecordSetDevice(DWORD(position));
        for (int i = 0; const char *name = RecordGetInputName(i); ++i)
            cmbEntradas->addItem(QString::fromUtf8(name));
        FDispositivoNombre = cmbTarjetas->currentData().toByteArray();
        FDispositivoPos = position;
        FRecordarDispositivo = true;
    }
    cmbEntradas->setCurrentIndex(cmbEntradas->count() > 0 ? 0 : -1);
    FTarjeta = cmbTarjetas->currentText();
    FEntrada = cmbEntradas->currentText();
}

void TfrmDeck1::cmbEntradasChange() {
    RecordSetInput(cmbEntradas->currentIndex(), INPUT_ON, -1);
    FEntrada = cmbEntradas->currentText();
}

void TfrmDeck1::CheckTypedDevice(QComboBox *list, QString &accepted) {
    const QString text = list->currentText();
    if (text == accepted)
        return;
    const int index = list->findText(text, Qt::MatchFixedString);
    if (index < 0) {
        list->setCurrentIndex(list->findText(accepted));
        list->setEditText(accepted);
        Refuse(list, list == cmbTarjetas
                         ? QStringLiteral("No hay un dispositivo con ese nombre: elija uno de la "
                                          "lista.")
                         : QStringLiteral("El dispositivo no tiene una entrada con ese nombre: "
                                          "elija una de la lista."));
        return;
    }
    list->setCurrentIndex(index);
    accepted = list->currentText();
    if (list == cmbTarjetas)
        cmbTarjetasChange();
    else
        cmbEntradasChange();
}
