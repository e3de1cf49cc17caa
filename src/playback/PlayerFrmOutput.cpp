// The output "Reproductor" plays on, and the outputs it must not play on: those whose monitor a
// deck records, or the operator's listening would go into the station's archive.
#include "PlayerFrm.h"

#include "AudioLib.h"
#include "CoolPanel.h"
#include "MessageBoxes.h"
#include "OrvDXPlayer.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>

void TfrmPlayer::BuildOutputChoice() {
    auto *label = new QLabel(QStringLiteral("Salida:"), CoolPanel2);
    label->setObjectName(QStringLiteral("lblSalida"));
    label->setGeometry(16, 18, 44, 16);
    cmbSalida = new QComboBox(CoolPanel2);
    cmbSalida->setObjectName(QStringLiteral("cmbSalida"));
    cmbSalida->setGeometry(62, 14, 222, 24);
    cmbSalida->addItem(QStringLiteral("Salida predeterminada"), QString());
    // The server's name beside each description: outputs of one kind share a description.
    for (const TOutputDevice &output : OutputDevices()) {
        const QString name = QString::fromStdString(output.Name);
        cmbSalida->addItem(
            QStringLiteral("%1 (%2)").arg(QString::fromStdString(output.Description), name), name);
    }
}

QString TfrmPlayer::Output() const {
    return cmbSalida->currentData().toString();
}

void TfrmPlayer::SetOutput(const QString &name) {
    int index = cmbSalida->findData(name);
    if (index < 0) {
        // An output that is not there now (unplugged) stays chosen, as a deck's device does.
        cmbSalida->addItem(name, name);
        index = cmbSalida->count() - 1;
    }
    cmbSalida->setCurrentIndex(index);
}

bool TfrmPlayer::TakeOutput() {
    const QString chosen = Output();
    const QString output = chosen.isEmpty() ? QString::fromStdString(DefaultOutputName()) : chosen;
    if (const auto deck = FRecordedOutputs.constFind(output);
        !output.isEmpty() && deck != FRecordedOutputs.constEnd()) {
        ShowMessage(this,
                    QStringLiteral("Esa salida la graba la cabina %1: elija otra").arg(*deck));
        return false;
    }
    DWORD device = 1;
    if (!chosen.isEmpty()) {
        const std::vector<TOutputDevice> outputs = OutputDevices();
        const auto at = std::find_if(outputs.begin(), outputs.end(), [&](const TOutputDevice &o) {
            return QString::fromStdString(o.Name) == chosen;
        });
        if (at == outputs.end()) {
            ShowMessage(this,
                        QStringLiteral("La salida %1 no está disponible: elija otra").arg(chosen));
            return false;
        }
        device = DWORD(2 + (at - outputs.begin()));
    }
    Player->SetAudioDeviceIndex(device);
    return true;
}
