#pragma once

#include "FormatSettings.h"

#include <QDialog>
#include <QMap>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QAction;
class QListView;
class QListWidget;
#include <QPushButton>
class QToolButton;
class QTreeView;
class TCoolPanel;
class TOrvDXPlayer;
class TOrvLevel;
class TPositionBar;
class TRecordingListModel;

// The recordings player: a drive box, a folder tree and a list of the folder's WMA files; the
// selected recording plays with its station, date and on-air time, two meters and a position
// bar to click or drag.
class TfrmPlayer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPlayer(QWidget *parent = nullptr);
    ~TfrmPlayer() override;

    // The folder the tree shows; setting it also picks its drive and lists its files.
    QString Directory() const { return FDirectory; }
    void SetDirectory(const QString &folder);

    TCoolPanel *CoolPanel1 = nullptr;
    TCoolPanel *CoolPanel2 = nullptr;
    QListWidget *lstEstaciones = nullptr;
    QComboBox *JvDriveCombo1 = nullptr;
    QTreeView *dlbDirectorios = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLabel *JvLabel1 = nullptr;
    QLabel *lblEstacion = nullptr;
    QLabel *JvLabel7 = nullptr;
    QLabel *lblFecha = nullptr;
    QLabel *JvLabel8 = nullptr;
    QLabel *lblHora = nullptr;
    QToolButton *btnReproducir = nullptr;
    QToolButton *btnPausa = nullptr;
    QToolButton *btnStop = nullptr;
    TPositionBar *slPosicion = nullptr;
    TOrvLevel *VULeft = nullptr;
    TOrvLevel *VURight = nullptr;
    QLabel *JvGroupHeader1 = nullptr;
    QListView *Archivos = nullptr;
    QAction *mnuComprobarSello = nullptr; // the list's context menu
    // What the recording's seal says: checked against its day's manifest now.
    static QString SealText(const QString &file);
    QCheckBox *chkFecha = nullptr;
    QDateEdit *dtFecha = nullptr;
    QPushButton *btnCerrar = nullptr;
    QPushButton *btnIrA = nullptr;
    QPushButton *btnExportar = nullptr;
    TOrvDXPlayer *Player = nullptr;
    QComboBox *cmbSalida = nullptr;

    // The output it plays on: the sound server's name of it, empty for the server's default.
    QString Output() const;
    void SetOutput(const QString &name);
    // The outputs whose monitor a deck records (server's name → the deck's number, 1…): the
    // player refuses them, so that the operator's listening never goes into the archive.
    void SetRecordedOutputs(const QMap<QString, int> &outputs) { FRecordedOutputs = outputs; }

    // The decks' stations offered beside the folders: (name, "<Ruta>/<station>").
    void SetStations(const QList<QPair<QString, QString>> &stations);
    // A station chosen: its recordings of one day, the newest one's to begin with.
    void ShowStationRecordings(const QString &stationFolder);

    // The file selected in the list; empty when none.
    QString SelectedFile() const;
    // Where a file of the folder shown stands in the list (invalid while it is not listed).
    QModelIndex ListIndex(const QString &file) const;
    bool Seeking() const { return FSeeking; }

    void btnReproducirClick();
    void btnPausaClick();
    void btnStopClick();
    void btnCerrarClick();
    // "Ir a…": asks a date and time of the station shown.
    void btnIrAClick();
    // "Exportar…": a range of the station shown, from the moment playing.
    void btnExportarClick();
    // Plays the recording of the station shown that holds the moment, from that moment. False
    // (with a message) when there is no station shown or no recording of it then.
    bool GoTo(const QDateTime &moment);
    // Plays a recording from a position (seconds).
    void PlayFile(const QString &file, double seconds = 0);
    // The moment on air now heard, to the second; invalid when nothing plays.
    QDateTime MomentHeard() const;
    // Where "Ir a…" and "Exportar…" open: the moment heard, or an hour ago.
    QDateTime StartOffered() const;
    // The station folder of the folder shown; empty when the folder is no station's.
    QString StationFolder() const;
    void slPosicionMouseDown(int x);
    void slPosicionMouseMove(bool leftHeld);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void BuildLayout();
    void BuildOutputChoice();
    // Points the player at the output chosen; false, having said why, when a deck records it.
    bool TakeOutput();
    void FillDrives();
    void ShowDrive(const QString &root);
    void ShowFolder(const QString &folder);
    // Expands the tree down to the folder shown, selects it and brings it into view.
    void RevealFolder();
    void ResetDisplay();
    void PlayerProgress();
    void PlayerStop();
    // The labels, the bar and the end time of the recording now heard.
    void ShowRecording(const QString &file);
    // The station's whole name: its font shrinks to fit (to 6 points); a longer name still is
    // ended with "…", and its tip and the window's title hold it whole.
    void ShowStation(const QString &station);
    // Lets the station's next recording follow the one loaded without a break.
    void ChainNext();
    void PlayerNextFile();

    QMap<QString, int> FRecordedOutputs;
    QFileSystemModel *FFolders = nullptr;
    TRecordingListModel *FList = nullptr;
    QString FDirectory;
    bool FHasStart = false;
    TDateTime FStartTime = 0;
    int FCopy = 1;
    bool FSeeking = false;
    // The recording playing ends at this wall time (ms since the epoch; -1: not known), and
    // has just played to its end.
    qint64 FEndMs = -1;
    int FFollowTries = 0;    // looks for the air's next file that has no audio yet
    int FPlayGeneration = 0; // each file played anew
    qint64 FStartMs = -1;    // wall time of the loaded recording's first sample; -1: not known
    bool FEnded = false;
    int FRevealTries = 0;
};
