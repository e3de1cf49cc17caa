/*
 * Shows the window that plays back recordings: a folder or a station is chosen, its files are
 * listed and the selected one is played. A folder goes through ShowFolder, which notes it in
 * FDirectory and fills the list; the folder model reads in the background, so RevealFolder runs
 * again as reads finish. The player answers by signals: progress moves the bar, and an end sets
 * FEnded before the stop arrives, so that PlayerStop can tell a finished recording from a stop by
 * hand and go on to the station's next one. FSeeking holds progress reports back during a seek.
 */
#include "PlayerFrm.h"

#include "CoolPanel.h"
#include "ExportarFrm.h"
#include "MessageBoxes.h"
#include "OrvDXPlayer.h"
#include "OrvLevel.h"
#include "PositionBar.h"
#include "RecordingIndex.h"
#include "RecordingListModel.h"
#include "RecordingName.h"
#include "RecordingSpan.h"
#include "Seal.h"
#include "Verify.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

namespace {

const QColor kGrey(0xD2, 0xD2, 0xD2);
const QColor kMaroon(0x80, 0x00, 0x00);

// File systems that hold no recordings: the kernel's own views and the like.
bool IsPseudoFileSystem(const QByteArray &type) {
    // Compared by exact name: "devtmpfs" is left out of the drives, while a plain "tmpfs" is not
    // in the list and so stays among them.
    static const QList<QByteArray> pseudo = {
        "proc",    "sysfs",   "devpts",      "devtmpfs",  "cgroup", "cgroup2",    "securityfs",
        "debugfs", "tracefs", "mqueue",      "hugetlbfs", "pstore", "bpf",        "configfs",
        "fusectl", "autofs",  "binfmt_misc", "efivarfs",  "nsfs",   "rpc_pipefs", "squashfs"};
    return pseudo.contains(type);
}

QLabel *Label(QWidget *parent, const QString &name, const QString &text, int x, int y, int width,
              const QColor &colour) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setGeometry(x, y, width, 16);
    return label;
}

TCoolPanel *Panel(QWidget *parent, const QString &name) {
    auto *panel = new TCoolPanel(parent);
    panel->setObjectName(name);
    panel->SetPanelStyle(TCoolPanel::psRised);
    panel->SetColor(Qt::white);
    panel->SetBackgroundColor(kGrey);
    panel->SetBorderColor(QColor(128, 128, 128));
    panel->SetBorderArc(20);
    panel->SetRoundedCorners(TCoolPanel::ckNW | TCoolPanel::ckNE | TCoolPanel::ckSW |
                             TCoolPanel::ckSE);
    panel->SetDrawnSides(TCoolPanel::skTop | TCoolPanel::skBottom | TCoolPanel::skLeft |
                         TCoolPanel::skRight);
    panel->SetDefaultBackgroundColor(true);
    return panel;
}

// The buttons' images, drawn rather than shipped.
QIcon ButtonIcon(const QString &kind) {
    // A new pixmap's contents are undefined, so it is made transparent before anything is painted.
    // A kind other than "play" and "pause" gets the square of the stop button.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x20, 0x20, 0x20));
    if (kind == QLatin1String("play")) {
        const QPointF triangle[] = {{4, 2}, {14, 8}, {4, 14}};
        painter.drawPolygon(triangle, 3);
    } else if (kind == QLatin1String("pause")) {
        painter.drawRect(QRectF(3, 2, 4, 12));
        painter.drawRect(QRectF(9, 2, 4, 12));
    } else {
        painter.drawRect(QRectF(3, 3, 10, 10));
    }
    return QIcon(pixmap);
}

QToolButton *Button(QWidget *parent, const QString &name, const QString &kind, int x,
                    bool checkable) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setGeometry(x, 80, 25, 25);
    button->setIcon(ButtonIcon(kind));
    button->setCheckable(checkable);
    return button;
}

TOrvLevel *Meter(QWidget *parent, const QString &name, int x) {
    auto *meter = new TOrvLevel(parent);
    meter->setObjectName(name);
    meter->setGeometry(x, 16, 18, 89);
    MakeDbfsMeter(meter);
    meter->SetBorderStyle(TOrvLevel::bsFlat);
    return meter;
}

// Rows as wide as the list: a name too long for it is shortened in its middle, so that the
// span at its end (to the second) always shows; the tip holds the whole path.
class TFitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The view is the delegate's parent, so the delegate must be created with the list as its
        // parent; with another one the row keeps its natural width and a long name is cut off
        // instead of shortened.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (const auto *view = qobject_cast<const QAbstractItemView *>(parent()))
            size.setWidth(view->viewport()->width());
        return size;
    }
};

// Clears a flag for the life of a scope, also when an error leaves it.
class TSeekingGuard {
public:
    // The flag is true while the guard lives and is set to false at the end, not to its earlier
    // value: two guards nested on one flag would clear it when the inner one goes.
    explicit TSeekingGuard(bool &flag) : FFlag(flag) { FFlag = true; }
    ~TSeekingGuard() { FFlag = false; }
    // A copy would clear the flag at its own end, while the first guard's scope is still running.
    TSeekingGuard(const TSeekingGuard &) = delete;
    TSeekingGuard &operator=(const TSeekingGuard &) = delete;

private:
    bool &FFlag;
};

} // namespace

// BuildLayout must come before the player is set up: the meters handed to the player and the
// controls connected below are created there. BuildOutputChoice also runs before the player
// exists.
TfrmPlayer::TfrmPlayer(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmPlayer"));
    setWindowTitle(QStringLiteral("Reproductor"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(607, 501);
    BuildLayout();
    BuildOutputChoice();

    Player = new TOrvDXPlayer(this);
    Player->setObjectName(QStringLiteral("Player"));
    // Apart from the meters, the values set from here on equal the defaults in TOrvDXPlayer, so
    // changing a default there does not change this window.
    Player->SetAudioDeviceIndex(1);
    Player->SetAutoCue(true);
    Player->CueLevel = 4000;
    Player->DecodeFileName = true;
    Player->SetVolume(100);
    Player->SetLoop(false);
    Player->SetLevelLeft(VULeft);
    Player->SetLevelRight(VURight);
    Player->PlayerNumber = -1;
    Player->IsAssigned = false;
    Player->AutoGetWave = false;
    Player->ClearProgressItems = TOrvDXPlayer::AllClearProgressItems;
    Player->SetFadeTimeMS(3000);
    connect(Player, &TOrvDXPlayer::OnProgress, this, &TfrmPlayer::PlayerProgress);
    connect(Player, &TOrvDXPlayer::OnStop, this, &TfrmPlayer::PlayerStop);
    // OnEnd comes before OnStop, so this just leaves a mark, which PlayerStop takes up and clears.
    connect(Player, &TOrvDXPlayer::OnEnd, this, [this] { FEnded = true; });
    connect(Player, &TOrvDXPlayer::OnNextFile, this, &TfrmPlayer::PlayerNextFile);

    // The buttons' down states are the handlers' to set: a click's own toggle is undone first.
    connect(btnReproducir, &QToolButton::clicked, this, [this] {
        btnReproducir->setChecked(!btnReproducir->isChecked());
        btnReproducirClick();
    });
    connect(btnPausa, &QToolButton::clicked, this, [this] {
        btnPausa->setChecked(!btnPausa->isChecked());
        btnPausaClick();
    });
    connect(btnStop, &QToolButton::clicked, this, &TfrmPlayer::btnStopClick);
    connect(btnCerrar, &QPushButton::clicked, this, &TfrmPlayer::btnCerrarClick);
    connect(slPosicion, &TPositionBar::MouseDown, this, &TfrmPlayer::slPosicionMouseDown);
    connect(slPosicion, &TPositionBar::MouseMove, this, &TfrmPlayer::slPosicionMouseMove);
}

TfrmPlayer::~TfrmPlayer() {
    // The player goes first, while the controls its OnStop resets are all still there (the
    // window's children are destroyed in the order they were made, the player last).
    delete Player;
    Player = nullptr;
}

void TfrmPlayer::BuildLayout() {
    CoolPanel1 = Panel(this, QStringLiteral("CoolPanel1"));
    // The two panels share the fixed height: the lower one takes the last 54 pixels, so the upper
    // one ends at 501 - 54 = 447.
    CoolPanel1->setGeometry(0, 0, 607, 501 - 54);
    CoolPanel2 = Panel(this, QStringLiteral("CoolPanel2"));
    CoolPanel2->setGeometry(0, 501 - 54, 607, 54);

    // The decks' stations, straight to their recordings; the drives and folders below for
    // anything else.
    lstEstaciones = new QListWidget(CoolPanel1);
    lstEstaciones->setObjectName(QStringLiteral("lstEstaciones"));
    lstEstaciones->setGeometry(16, 16, 269, 84);
    lstEstaciones->setToolTip(QStringLiteral("Estaciones que graban las cabinas"));
    // It covers the place of the drive box, and stays hidden until SetStations is given at least
    // one station and moves the box and the tree down.
    lstEstaciones->hide();
    connect(lstEstaciones, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        ShowStationRecordings(item->data(Qt::UserRole).toString());
    });

    JvDriveCombo1 = new QComboBox(CoolPanel1);
    JvDriveCombo1->setObjectName(QStringLiteral("JvDriveCombo1"));
    JvDriveCombo1->setGeometry(16, 16, 269, 22);

    FFolders = new QFileSystemModel(this);
    FFolders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    dlbDirectorios = new QTreeView(CoolPanel1);
    dlbDirectorios->setObjectName(QStringLiteral("dlbDirectorios"));
    dlbDirectorios->setGeometry(16, 48, 269, 378);
    dlbDirectorios->setModel(FFolders);
    // The model also offers columns such as size and date; the tree keeps the first, the name.
    for (int column = 1; column < FFolders->columnCount(); ++column)
        dlbDirectorios->hideColumn(column);
    dlbDirectorios->header()->hide();
    dlbDirectorios->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    GroupBox1 = new QGroupBox(CoolPanel1);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(292, 15, 241, 60);
    QPalette grey = GroupBox1->palette();
    grey.setColor(QPalette::Window, kGrey);
    GroupBox1->setPalette(grey);
    GroupBox1->setAutoFillBackground(true);
    // The station on a line of its own, after its caption, so that a long name has the box's
    // width; date and time below, each running to the box's edge, so that neither is cut.
    JvLabel1 =
        Label(GroupBox1, QStringLiteral("JvLabel1"), QStringLiteral("Estación"), 8, 5, 60, kMaroon);
    // The caption is cut to the width of its text, and the station's name takes what is left: a
    // caption of 50 pixels puts the name at 8 + 50 + 6 = 64, with 241 - 4 - 64 = 173 pixels for
    // it.
    JvLabel1->setFixedWidth(JvLabel1->sizeHint().width());
    const int stationAt = 8 + JvLabel1->width() + 6;
    lblEstacion = Label(GroupBox1, QStringLiteral("lblEstacion"), QString(), stationAt, 5,
                        241 - 4 - stationAt, Qt::black);
    JvLabel7 =
        Label(GroupBox1, QStringLiteral("JvLabel7"), QStringLiteral("Fecha"), 8, 23, 108, kMaroon);
    lblFecha = Label(GroupBox1, QStringLiteral("lblFecha"), QString(), 8, 39, 108, Qt::black);
    JvLabel8 =
        Label(GroupBox1, QStringLiteral("JvLabel8"), QStringLiteral("Hora"), 120, 23, 117, kMaroon);
    lblHora = Label(GroupBox1, QStringLiteral("lblHora"), QString(), 120, 39, 117, Qt::black);

    btnReproducir =
        Button(CoolPanel1, QStringLiteral("btnReproducir"), QStringLiteral("play"), 292, true);
    btnPausa = Button(CoolPanel1, QStringLiteral("btnPausa"), QStringLiteral("pause"), 324, true);
    btnStop = Button(CoolPanel1, QStringLiteral("btnStop"), QStringLiteral("stop"), 356, false);

    slPosicion = new TPositionBar(CoolPanel1);
    slPosicion->setObjectName(QStringLiteral("slPosicion"));
    slPosicion->setGeometry(397, 78, 138, 33);
    slPosicion->setRange(0, 0);

    VULeft = Meter(CoolPanel1, QStringLiteral("VULeft"), 544);
    VURight = Meter(CoolPanel1, QStringLiteral("VURight"), 568);

    JvGroupHeader1 = new QLabel(QStringLiteral("Grabaciones disponibles"), CoolPanel1);
    JvGroupHeader1->setObjectName(QStringLiteral("JvGroupHeader1"));
    JvGroupHeader1->setGeometry(292, 114, 293, 17);
    QFont header(QStringLiteral("Tahoma"));
    header.setBold(true);
    JvGroupHeader1->setFont(header);
    JvGroupHeader1->setPalette(grey);
    JvGroupHeader1->setAutoFillBackground(true);

    Archivos = new QListView(CoolPanel1);
    Archivos->setObjectName(QStringLiteral("Archivos"));
    Archivos->setGeometry(292, 132, 293, 271);
    FList = new TRecordingListModel(this);
    Archivos->setModel(FList);
    Archivos->setTextElideMode(Qt::ElideMiddle);
    Archivos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A view does not own its delegate: the list as parent both frees it and lets sizeHint find
    // the width to use.
    Archivos->setItemDelegate(new TFitDelegate(Archivos));
    // A recording's seal checked on request, before it is played or handed over.
    mnuComprobarSello = new QAction(QStringLiteral("Comprobar el sello"), Archivos);
    mnuComprobarSello->setObjectName(QStringLiteral("mnuComprobarSello"));
    Archivos->setContextMenuPolicy(Qt::ActionsContextMenu);
    Archivos->addAction(mnuComprobarSello);
    // The selection is read when the action is chosen, not here; with nothing selected SealText
    // answers with a request to pick a recording.
    connect(mnuComprobarSello, &QAction::triggered, this,
            [this] { ShowMessage(this, SealText(SelectedFile())); });
    // The list of one day, chosen on a calendar.
    chkFecha = new QCheckBox(QStringLiteral("Día:"), CoolPanel1);
    chkFecha->setObjectName(QStringLiteral("chkFecha"));
    chkFecha->setGeometry(292, 406, 60, 19);
    dtFecha = new QDateEdit(QDate::currentDate(), CoolPanel1);
    dtFecha->setObjectName(QStringLiteral("dtFecha"));
    dtFecha->setGeometry(352, 405, 100, 21);
    dtFecha->setDisplayFormat(QStringLiteral("dd/MM/yy"));
    dtFecha->setCalendarPopup(true);
    dtFecha->setEnabled(false);
    // Unticking hands the list a null date, which stands for no day chosen, while the day in the
    // edit is kept for the next tick.
    connect(chkFecha, &QCheckBox::toggled, this, [this](bool on) {
        dtFecha->setEnabled(on);
        FList->SetDate(on ? dtFecha->date() : QDate());
    });
    // A date changed while the box is unticked, as ShowStationRecordings may do, leaves the list
    // as it is.
    connect(dtFecha, &QDateEdit::dateChanged, this, [this](const QDate &date) {
        if (chkFecha->isChecked())
            FList->SetDate(date);
    });
    QFont bold = Archivos->font();
    bold.setBold(true);
    Archivos->setFont(bold);
    QPalette list = Archivos->palette();
    list.setColor(QPalette::Base, kGrey);
    Archivos->setPalette(list);
    Archivos->setFrameShape(QFrame::NoFrame);

    btnCerrar = new QPushButton(QStringLiteral("&Cerrar"), CoolPanel2);
    btnCerrar->setObjectName(QStringLiteral("btnCerrar"));
    btnCerrar->setGeometry(504, 13, 85, 28);
    btnCerrar->setFlat(true);
    // Push buttons in a dialog are auto-default, so Enter could press one of them; the three
    // buttons here are taken out of that.
    btnCerrar->setAutoDefault(false);
    btnIrA = new QPushButton(QStringLiteral("&Ir a…"), CoolPanel2);
    btnIrA->setObjectName(QStringLiteral("btnIrA"));
    btnIrA->setGeometry(292, 13, 85, 28);
    btnIrA->setFlat(true);
    btnIrA->setAutoDefault(false);
    btnExportar = new QPushButton(QStringLiteral("&Exportar…"), CoolPanel2);
    btnExportar->setObjectName(QStringLiteral("btnExportar"));
    btnExportar->setGeometry(398, 13, 85, 28);
    btnExportar->setFlat(true);
    btnExportar->setAutoDefault(false);
    connect(btnIrA, &QPushButton::clicked, this, &TfrmPlayer::btnIrAClick);
    connect(btnExportar, &QPushButton::clicked, this, &TfrmPlayer::btnExportarClick);

    FillDrives();
    // The signal activated comes from the user's choice alone, so SetDirectory can set the current
    // drive without ShowDrive replacing the folder it is about to show.
    connect(JvDriveCombo1, &QComboBox::activated, this,
            [this](int index) { ShowDrive(JvDriveCombo1->itemData(index).toString()); });
    // The tree fills in as folders are read: the folder shown is brought into view once its
    // parents are there.
    connect(FFolders, &QFileSystemModel::directoryLoaded, this, [this](const QString &loaded) {
        // After the model's own sort of what it read, which it also queues.
        if (FDirectory == loaded || FDirectory.startsWith(loaded + '/') || loaded == "/") {
            // A read counts when it is of the folder shown or of one above it: for "/srv/rec" that
            // is "/srv/rec", "/srv" or "/". The root needs a test of its own, since adding a slash
            // to it gives "//". Each such read gives RevealFolder its full number of tries again.
            FRevealTries = 0;
            QTimer::singleShot(0, this, &TfrmPlayer::RevealFolder);
        }
    });
    // Setting a model gives the view a new selection model, so this connection must follow
    // setModel. It fires for the arrow keys as well as for clicks.
    connect(dlbDirectorios->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    ShowFolder(FFolders->filePath(current));
            });
}

// Each entry shows the mount point, with the volume's name in brackets when it has one, and
// carries the bare root path as its data. ShowDrive and SetDirectory work from that data, never
// from the text.
void TfrmPlayer::FillDrives() {
    QList<QStorageInfo> volumes;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && !IsPseudoFileSystem(volume.fileSystemType()))
            volumes << volume;
    std::sort(volumes.begin(), volumes.end(), [](const QStorageInfo &a, const QStorageInfo &b) {
        return a.rootPath() < b.rootPath();
    });
    for (const QStorageInfo &volume : volumes) {
        QString text = volume.rootPath();
        if (!volume.name().isEmpty())
            text += QStringLiteral(" [") + volume.name() + ']';
        JvDriveCombo1->addItem(text, volume.rootPath());
    }
    // The root is added when the system did not report it, so that an absolute path has at least
    // one drive holding it.
    if (JvDriveCombo1->findData(QStringLiteral("/")) < 0)
        JvDriveCombo1->insertItem(0, QStringLiteral("/"), QStringLiteral("/"));
}

void TfrmPlayer::ShowDrive(const QString &root) {
    // setRootPath starts the model's reading and returns the index of that folder, which then
    // limits the tree to the chosen drive.
    dlbDirectorios->setRootIndex(FFolders->setRootPath(root));
    ShowFolder(root);
}

// FDirectory must follow the list: RevealFolder and the handler of finished reads take from it the
// folder to look for.
void TfrmPlayer::ShowFolder(const QString &folder) {
    FDirectory = folder;
    FList->SetFolder(folder);
}

// With stations the list fills 16 to 100, the drive box moves to 106 and the tree starts at 134
// with a height of 292. Without them the tree starts at 48 with 378. Its lower edge is 426 both
// ways, so a change to one pair of numbers needs the other changed too.
void TfrmPlayer::SetStations(const QList<QPair<QString, QString>> &stations) {
    lstEstaciones->clear();
    for (const auto &[name, folder] : stations) {
        // Giving the list as parent adds the item to it and makes the list its owner; clear()
        // above deletes the earlier ones.
        auto *item = new QListWidgetItem(name, lstEstaciones);
        item->setData(Qt::UserRole, folder);
        item->setToolTip(folder);
    }
    const bool any = !stations.isEmpty();
    lstEstaciones->setVisible(any);
    JvDriveCombo1->setGeometry(16, any ? 106 : 16, 269, 22);
    dlbDirectorios->setGeometry(16, any ? 134 : 48, 269, any ? 292 : 378);
}

void TfrmPlayer::ShowStationRecordings(const QString &stationFolder) {
    // The folder goes in first, because NewestDate below asks the list about what it now holds.
    SetDirectory(stationFolder);
    // A station's recordings are found by their day: the newest one's, to begin with.
    const QDate newest = FList->NewestDate();
    // With no recording to take a day from, the calendar falls back to today.
    dtFecha->setDate(newest.isValid() ? newest : QDate::currentDate());
    chkFecha->setChecked(true);
    // Called outright because the two lines above may emit nothing: a box already ticked and a
    // date already set give no change signal, and the day would then not reach the list.
    FList->SetDate(dtFecha->date());
}

void TfrmPlayer::SetDirectory(const QString &folder) {
    // A folder that is gone opens at its nearest parent still there, or at home.
    QString path = QDir::cleanPath(folder);
    // Each turn drops the last part of the path: with "/srv/rec/old" gone, "/srv/rec" is tried,
    // then "/srv". The test for the root ends the walk even if the root cannot be read as a
    // folder.
    while (!folder.isEmpty() && !QFileInfo(path).isDir() && path != QDir::rootPath())
        path = QFileInfo(path).path();
    if (folder.isEmpty() || !QFileInfo(path).isDir())
        path = QDir::homePath();
    // Drive roots are absolute, so a relative path must be made absolute before it is compared
    // with them.
    path = QFileInfo(path).absoluteFilePath();

    // The drive is the volume with the longest root that holds the folder.
    int best = -1;
    // Starting below zero lets the first root that fits win, whatever its length.
    qsizetype bestLength = -1;
    for (int i = 0; i < JvDriveCombo1->count(); ++i) {
        const QString root = JvDriveCombo1->itemData(i).toString();
        // The slash added to the root keeps a drive at "/media/usb" from claiming
        // "/media/usb2/rec". The root "/" has its slash already, and fits each absolute path, but
        // loses to a longer root.
        const bool holds = path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
        if (holds && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    const QString root = best >= 0 ? JvDriveCombo1->itemData(best).toString() : QDir::rootPath();
    if (best >= 0)
        JvDriveCombo1->setCurrentIndex(best);
    dlbDirectorios->setRootIndex(FFolders->setRootPath(root));
    // Set ahead of RevealFolder, which reads it; ShowFolder then fills the list.
    FDirectory = path;
    RevealFolder();
    ShowFolder(path);
}

// Opens the folder's parents, makes it current and scrolls to it if it is out of view. While the
// window is visible it calls itself again every 100 ms; after FRevealTries is set to 0 that makes
// up to 19 repeats, just under two seconds.
void TfrmPlayer::RevealFolder() {
    const QModelIndex index = FFolders->index(FDirectory);
    if (!index.isValid())
        return;
    // The index itself is left as it is; its parents must be open for its row to have a place in
    // the tree.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        dlbDirectorios->expand(parent);
    if (dlbDirectorios->currentIndex() != index) {
        // Without the blocker, currentChanged would call ShowFolder and load the list again for a
        // folder that no user picked.
        const QSignalBlocker quiet(dlbDirectorios->selectionModel());
        dlbDirectorios->setCurrentIndex(index);
    }
    // A row hidden in a closed branch has no valid rectangle. One already wholly in view is left
    // alone, so that the repeats do not make the tree jump.
    const QRect place = dlbDirectorios->visualRect(index);
    if (!place.isValid() || !dlbDirectorios->viewport()->rect().contains(place))
        dlbDirectorios->scrollTo(index, QAbstractItemView::PositionAtCenter);
    // The model adds what it reads in the background a little at a time, and each addition
    // may push the folder out of view again: keep it in view for a while after the last read.
    if (isVisible() && ++FRevealTries < 20)
        QTimer::singleShot(100, this, &TfrmPlayer::RevealFolder);
}

QModelIndex TfrmPlayer::ListIndex(const QString &file) const {
    return FList->IndexOf(file);
}

// An item can stay current after it has been deselected, so both are asked for; an empty string
// means that nothing is selected.
QString TfrmPlayer::SelectedFile() const {
    const QModelIndex current = Archivos->currentIndex();
    if (!current.isValid() || !Archivos->selectionModel()->isSelected(current))
        return QString();
    return FList->PathAt(current);
}

void TfrmPlayer::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // Each showing starts from an empty display, whatever the last one left.
    ResetDisplay();
    // A hidden tree cannot scroll: the folder set before showing is brought into view now.
    FRevealTries = 0;
    QTimer::singleShot(0, this, &TfrmPlayer::RevealFolder);
}

// Puts the controls back to their idle state without touching the player. It runs on showing, on a
// stop, and after an end that nothing follows.
void TfrmPlayer::ResetDisplay() {
    VULeft->SetLevel(-50);
    VURight->SetLevel(-50);
    slPosicion->setValue(0);
    lblHora->clear();
    lblFecha->clear();
    FStartMs = -1;
    ShowStation({});
    btnReproducir->setChecked(false);
    btnPausa->setChecked(false);
}

// With nothing selected the click has no effect, and a recording already playing goes on.
void TfrmPlayer::btnReproducirClick() {
    const QString file = SelectedFile();
    if (!file.isEmpty())
        PlayFile(file);
}

// Both down states turn over together and the same Pause() call serves both ways: from play down
// and pause up, one click gives play up and pause down, and the next turns them back.
void TfrmPlayer::btnPausaClick() {
    btnReproducir->setChecked(!btnReproducir->isChecked());
    btnPausa->setChecked(!btnPausa->isChecked());
    Player->Pause();
}

void TfrmPlayer::btnStopClick() {
    Player->Stop();
    // Done here too, so the display is cleared even when the player had nothing to stop and sent
    // no signal.
    ResetDisplay();
}

void TfrmPlayer::btnCerrarClick() {
    Player->Stop();
    close();
}

// QDialog brings Escape and the window's close box here through reject(), so playback does not go
// on behind a closed window.
void TfrmPlayer::done(int result) {
    Player->Stop();
    QDialog::done(result);
}

// The bar counts whole seconds. In a recording of 3600 seconds on a bar 138 pixels wide, a click
// at 69 gives 3600 * 69 / 138 = 1800. The minimum width of 1 avoids a division by zero.
void TfrmPlayer::slPosicionMouseDown(int x) {
    TSeekingGuard seeking(FSeeking);
    const int width = std::max(1, slPosicion->width());
    const int value = RoundHalfEven(Player->GetLength() * x / width);
    Player->SetPosition(value);
    slPosicion->setValue(value);
}

// Moves with no button held are ignored; in a drag the player follows the bar's own value, already
// in seconds.
void TfrmPlayer::slPosicionMouseMove(bool leftHeld) {
    if (!leftHeld)
        return;
    TSeekingGuard seeking(FSeeking);
    Player->SetPosition(slPosicion->value());
}

void TfrmPlayer::PlayerProgress() {
    // SetPosition can bring a progress report while a seek is still being handled; it would put
    // the bar back under the user's hand.
    if (FSeeking)
        return;
    const double position = Player->GetPosition();
    if (slPosicion->isEnabled())
        slPosicion->setValue(RoundHalfEven(position));
    if (FHasStart)
        lblHora->setText(OnAirTime(FStartTime, position, FCopy));
}

// Runs for a stop by hand and for an end alike. After an end it looks for the recording that
// carries on from FEndMs and plays it, or tries again shortly when the end is recent; otherwise it
// clears the display.
void TfrmPlayer::PlayerStop() {
    // Read and cleared in one step, so that a later stop by hand is not taken for an end.
    const bool ended = std::exchange(FEnded, false);
    QString next;
    double seconds = 0;
    // A recording that was under way when it was loaded states its end now that it is
    // complete.
    if (ended && FEndMs < 0) {
        // The file is read again because its header data may have changed since loading. The end
        // is the first moment plus the length: a start at 10:00:00 and 3,600,000 ms give 11:00:00.
        // A span that is unknown or has no rate leaves FEndMs negative, and nothing follows.
        const TRecordingSpan span =
            ReadRecordingSpan(QFile::encodeName(Player->FileName()).toStdString());
        if (span.Known && span.Rate)
            FEndMs = span.FirstMs + span.LengthMs();
    }
    // A recording that played to its end goes on into the station's next one, when that one
    // begins where it ended.
    if (ended && FEndMs >= 0) {
        // An empty station folder means the file does not belong to a station, so no next one is
        // looked for. A moment found in the same file is refused too, or the recording would start
        // itself over and over.
        const QString station = StationFolderOf(QFileInfo(Player->FileName()).path());
        if (!station.isEmpty() && FindMoment(station, FEndMs, next, seconds) &&
            next != Player->FileName()) {
            // After the player's own stop has run its course.
            QTimer::singleShot(0, this, [this, next, seconds] {
                FList->Refresh(); // the next one may have begun a moment ago
                if (!ListIndex(next).isValid())
                    SetDirectory(QFileInfo(next).path());
                // If the list still has no row for the file, the selection stays where it was and
                // the file is played all the same.
                if (const QModelIndex index = ListIndex(next); index.isValid())
                    Archivos->setCurrentIndex(index);
                PlayFile(next, seconds);
            });
            FFollowTries = 0;
            // Leaving here skips ResetDisplay, so the display is not emptied between the two
            // recordings.
            return;
        }
        // The air's next file may not hold its first audio on the disk yet (the recorder's
        // writer a moment behind): looked for again for a few seconds before playing stops.
        if (!station.isEmpty() && FFollowTries < 20 &&
            std::llabs(QDateTime::currentMSecsSinceEpoch() - FEndMs) < 60000) {
            // At most 20 tries 250 ms apart, about five seconds, and just for an end within a
            // minute of now: a recording that ended an hour ago is 3,600,000 ms away and stops at
            // once.
            ++FFollowTries;
            // Kept by value, so that the delayed call can see whether another play has begun
            // since.
            const int generation = FPlayGeneration;
            QTimer::singleShot(250, this, [this, generation] {
                if (generation != FPlayGeneration) // something else was played meanwhile
                    return;
                // The mark was cleared at the top of this call, so it is set again; without it the
                // repeat would count as a stop by hand and give up.
                FEnded = true;
                PlayerStop();
            });
            return;
        }
    }
    // The next recording's end starts with its full number of tries.
    FFollowTries = 0;
    ResetDisplay();
}

QString TfrmPlayer::SealText(const QString &file) {
    if (file.isEmpty())
        return QStringLiteral("Elija una grabación de la lista.");
    const QString name = QFileInfo(file).fileName();
    // Sealed and Altered return from their cases; Unsealed breaks out to the last line, which
    // tells that there is no seal yet rather than reporting a mismatch.
    switch (CheckRecording(file)) {
    case TSealState::Sealed:
        // Both values go into one arg call, which fills the places in a single pass: a file name
        // that itself contains "%2" is then not replaced by the hash.
        return QStringLiteral("%1 coincide con su sello (SHA-256 %2).")
            .arg(name, QString::fromLatin1(Seal::SealedHash(file)));
    case TSealState::Altered:
        return QStringLiteral("¡%1 NO coincide con su sello! Fue cambiada después de grabarse.")
            .arg(name);
    case TSealState::Unsealed:
        break;
    }
    return QStringLiteral("%1 no está sellada todavía (se sella al completarse).").arg(name);
}
