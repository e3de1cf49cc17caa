#pragma once

#include <QDialog>

class QLabel;
class TCEVersionInfo;
class TCoolPanel;

// "Acerca de Guardavoz": the product's picture, name and version, notices and contact area.
// Stays above other windows while open; a click anywhere on it closes it, except on the web
// address and the separator.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // versionFile: the program whose version is shown (the running one unless said otherwise).
    explicit TfrmAbout(QWidget *owner = nullptr, const QString &versionFile = {});
    // The public key that checks the recordings' seals, shown below the rest for the station to
    // file away (the window grows to hold it): its file, key number and fingerprint.
    void ShowSealKey(const QString &text);
    // Where technical support is reached (the settings' SOPORTE); empty: none is set.
    void ShowSupport(const QString &address);
    QLabel *lblClaveFirma = nullptr;

    TCoolPanel *CoolPanel = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *JvLabel1 = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *Memo4 = nullptr;
    QLabel *Memo1 = nullptr;
    QWidget *JvGroupHeader1 = nullptr;
    QLabel *Image2 = nullptr;
    QLabel *Memo2 = nullptr;
    QLabel *JvLinkLabel1 = nullptr;
    TCEVersionInfo *Version = nullptr;

    void CoolPanelClick() { close(); }
};
