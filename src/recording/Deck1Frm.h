#pragma once

#include "AudioTypes.h"

#include <QComboBox>
#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

// A device list that reads the devices again each time it opens, so that a device (or a
// sound server) that appeared since the program started can be chosen.
class TDeviceComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
signals:
    void AboutToShowPopup();
};

// One recording deck: a capture device that records one station (mono or stereo) or two (left
// and right channel). This panel edits its settings and keeps them in its own settings file.
// Lives on the user-interface thread.
class TfrmDeck1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int CollapsedHeight = 125;
    static constexpr int ExpandedHeight = 360;
    static constexpr int Width = 472;

    // numero names the settings file (settingsFile, "Conf<numero>.ini"), read right here.
    TfrmDeck1(QWidget *owner, int numero, QString settingsFile);
    ~TfrmDeck1() override;

    int Numero() const { return FNumero; }
    bool DatosCompletos() const;
    void LlenaBitRates(bool stereo);
    void LeeINI();
    void GuardaINI();
    // Reads the device list from the audio layer again, keeping the chosen device by name.
    void LlenaTarjetas();

    // The recording itself (control check) comes with the engine.
    void TimerTimer();

    // Controls, named as the operator's manual names them.
    QFrame *pnlArchivo = nullptr;
    QFrame *LevelL = nullptr;
    QFrame *LevelR = nullptr;
    QLabel *label1 = nullptr;
    QLabel *lblEst2 = nullptr;
    QLabel *lblEstacion1 = nullptr;
    QLabel *lblEstacion2 = nullptr;
    QLabel *JvLabel1 = nullptr;
    QLabel *lblArch2 = nullptr;
    QLabel *lblArchivo1 = nullptr;
    QLabel *lblArchivo2 = nullptr;
    QCheckBox *chkDesactivar = nullptr;
    QPushButton *btnConfig = nullptr;
    QFrame *pnlConfig = nullptr;
    QCheckBox *chkSeparar = nullptr;
    QCheckBox *chkEstereo = nullptr;
    QLabel *JvLabel7 = nullptr;
    QLabel *lblConfEstacion2 = nullptr;
    QLineEdit *edEstacion1 = nullptr;
    QLineEdit *edEstacion2 = nullptr;
    QComboBox *cmbInicio = nullptr;
    QComboBox *cmbFin = nullptr;
    TDeviceComboBox *cmbTarjetas = nullptr;
    QComboBox *cmbEntradas = nullptr;
    QComboBox *cmbMuestreos = nullptr;
    QComboBox *cmbBitsSeg = nullptr;
    QLineEdit *edRuta = nullptr;
    QToolButton *btnRuta = nullptr;
    QComboBox *cmbDuracion = nullptr;
    QTimer *tmrNivel = nullptr;
    QTimer *Timer = nullptr;

    // Recording state (the engine's).
    HRECORD FCanalGrabacion = 0;
    HENCODE FEncoder1 = 0;
    HENCODE FEncoder2 = 0;
    bool FGrabando = false;

signals:
    // The deck grew (+235) or shrank (-235): the main window follows.
    void AlturaCambiada(int delta);
    // A typed value was refused; the text tells the operator why.
    void Rechazado(const QString &message);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormClose();
    void CreateControls();
    void cmbTarjetasChange();
    void cmbEntradasChange();
    void cmbMuestreosChange();
    void chkSepararClick();
    void chkEstereoClick();
    void chkDesactivarClick();
    void btnConfigClick();
    void btnRutaClick();
    // Typed values: refused with a message when they cannot be used.
    void CheckStationName(QLineEdit *edit, QLabel *label, QString &accepted);
    void CheckTypedList(QComboBox *list, QString &accepted, const QString &error);
    void CheckTypedDevice(QComboBox *list, QString &accepted);
    void CheckFolder();
    void Refuse(QWidget *where, const QString &message);
    QStringList OfferedBitRates() const;

    const int FNumero;
    const QString FSettingsFile;
    bool FClosed = false;
    bool FShown = false;
    // The last accepted text of each field the operator can type into.
    QString FEstacion1, FEstacion2, FRuta, FTarjeta, FEntrada, FMuestreo, FBitsSeg, FDuracion;
};
