/*
 * Builds the deck's widgets at fixed pixel positions, then connects their signals to the deck's
 * handlers. An upper panel holds the meters, labels and lamps, and a settings panel nested inside
 * it holds the fields that the settings and purge code later read straight from the widgets, so
 * CreateControls has to run before that code. Within the pass order matters: the font comes first
 * because sizes are measured from it, starting values come next, and connections come last so that
 * building the controls sets off no handler. The widgets belong to their Qt parents and go with
 * the deck.
 */
#include "ConfirmCheckBox.h"
#include "Deck1Frm.h"

#include "AudioLib.h"
#include "CoolPanel.h"
#include "DeckRules.h"
#include "Lamp.h"
#include "OrvLevel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

// The deck's controls, where the operator's manual places them, and their connections.

namespace {

// Colour of the fixed captions; labels whose text is a value, such as a station name or a time,
// are black.
const QColor kNavy(0, 0, 128);

// With width 0 the label shrinks to the text it has now and does not grow when setText is called
// later. Labels whose text changes therefore need an explicit width, or longer text would be cut.
QLabel *MakeLabel(QWidget *parent, const QString &name, const QString &text, int x, int y,
                  const QColor &colour, int width = 0) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->move(x, y);
    if (width > 0)
        label->setFixedWidth(width);
    else
        label->adjustSize();
    return label;
}

// Takes a list already constructed, so that a subclass such as TDeviceComboBox can be laid out the
// same way. It arrives without a parent, and setParent hands its ownership to the panel.
QComboBox *MakeList(QWidget *parent, QComboBox *list, const QString &name, int x, int y, int width,
                    bool editable) {
    list->setObjectName(name);
    list->setEditable(editable);
    if (editable) {
        // Enter must not add the typed text as a new row: the settings file stores list positions,
        // and these have to keep matching the values offered.
        list->setInsertPolicy(QComboBox::NoInsert);
        // What is typed stays what was typed: "1" must not become "10".
        list->setCompleter(nullptr);
    }
    list->setGeometry(x, y, width, 22);
    list->setParent(parent);
    return list;
}

} // namespace

void TfrmDeck1::CreateControls() {
    // Set before any child exists: the children inherit this font, and adjustSize and the
    // fontMetrics calls below measure with it. Set later, labels already sized would keep widths
    // taken from another font.
    QFont font(QStringLiteral("DejaVu Sans"), 8);
    font.setBold(true);
    setFont(font);
    setFixedWidth(Width);

    pnlArchivo = new TCoolPanel(this);
    pnlArchivo->setObjectName(QStringLiteral("pnlArchivo"));
    pnlArchivo->setGeometry(0, 0, Width, CollapsedHeight);

    // Loops over the addresses of the members, since the pointers themselves are assigned here; a
    // loop over their values would leave LevelL and LevelR unset.
    for (TOrvLevel **meter : {&LevelL, &LevelR}) {
        *meter = new TOrvLevel(pnlArchivo);
        MakeDbfsMeter(*meter);
        (*meter)->SetBorderStyle(TOrvLevel::bsLowered);
    }
    LevelL->setObjectName(QStringLiteral("LevelL"));
    LevelL->setGeometry(24, 16, 15, 89);
    LevelR->setObjectName(QStringLiteral("LevelR"));
    LevelR->setGeometry(44, 16, 15, 89);

    label1 = MakeLabel(pnlArchivo, "label1", "Estación:", 80, 16, kNavy);
    lblEst2 = MakeLabel(pnlArchivo, "lblEst2", "Estación:", 80, 70, kNavy);
    // The text is only a start value, replaced once edEstacion1 changes. Width 226 from x 140 ends
    // at 366, just short of the right-hand column at 368.
    lblEstacion1 = MakeLabel(pnlArchivo, "lblEstacion1", "XH111", 140, 16, Qt::black, 226);
    lblEstacion2 = MakeLabel(pnlArchivo, "lblEstacion2", "XE222", 140, 70, Qt::black, 226);
    JvLabel1 = MakeLabel(pnlArchivo, "JvLabel1", "Archivo:", 80, 36, kNavy);
    lblArch2 = MakeLabel(pnlArchivo, "lblArch2", "Archivo:", 80, 88, kNavy);
    lblArchivo1 = MakeLabel(pnlArchivo, "lblArchivo1", "Archivo 1", 140, 36, Qt::black, 226);
    lblArchivo1->installEventFilter(this); // a click marks lost audio as seen
    lblArchivo2 = MakeLabel(pnlArchivo, "lblArchivo2", "Archivo 2", 140, 90, Qt::black, 226);
    // Two lines each: a problem that does not fit on one wraps instead of being cut.
    for (QLabel *label : {lblArchivo1, lblArchivo2}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The height depends on the font: with a line spacing of 13 it is 13 * 2 + 2 = 28, so
        // lblArchivo1 runs from 36 to 64 and stays above the second station's row at 70.
        label->setFixedHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    }
    lampEstacion1 = new TLamp(pnlArchivo);
    lampEstacion1->setObjectName(QStringLiteral("lampEstacion1"));
    lampEstacion1->setGeometry(64, 17, 12, 12);
    lampEstacion2 = new TLamp(pnlArchivo);
    lampEstacion2->setObjectName(QStringLiteral("lampEstacion2"));
    lampEstacion2->setGeometry(64, 71, 12, 12);
    // Starts empty, so the width is given: fitted to its text, it would have no room for the time
    // shown later.
    lblTiempo = MakeLabel(pnlArchivo, "lblTiempo", "", 368, 40, Qt::black, 95);
    lblTiempo->setToolTip(QStringLiteral("Lo que lleva grabado el archivo actual"));
    lblDisco = MakeLabel(pnlArchivo, "lblDisco", "", 368, 58, Qt::black, 95);
    lblDisco->setToolTip(QStringLiteral(
        "Horas de grabación que aún caben en el disco de la ruta, al ritmo de esta cabina"));

    chkDesactivar = new TConfirmCheckBox(QStringLiteral("Desactivar"), pnlArchivo);
    chkDesactivar->setObjectName(QStringLiteral("chkDesactivar"));
    chkDesactivar->move(368, 14);
    btnConfig = new QPushButton(QStringLiteral("Configurar"), pnlArchivo);
    btnConfig->setObjectName(QStringLiteral("btnConfig"));
    btnConfig->setFlat(true);
    btnConfig->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnConfig->setGeometry(368, 87, 85, 22);

    // A child of pnlArchivo, so its coordinates are relative to that panel and it is hidden or
    // clipped along with it. Its top at 112 clears btnConfig, which ends at 87 + 22 = 109.
    pnlConfig = new TCoolPanel(pnlArchivo);
    pnlConfig->setObjectName(QStringLiteral("pnlConfig"));
    pnlConfig->SetPanelStyle(TCoolPanel::psLowered);
    pnlConfig->setGeometry(16, 112, 441, 259);

    chkSeparar = new QCheckBox(QStringLiteral("Separar"), pnlConfig);
    chkSeparar->setObjectName(QStringLiteral("chkSeparar"));
    chkSeparar->move(12, 12);
    // Done before toggled is connected further down, so chkSepararClick does not run while later
    // controls are still missing.
    chkSeparar->setChecked(true);
    chkEstereo = new QCheckBox(QStringLiteral("Estéreo"), pnlConfig);
    chkEstereo->setObjectName(QStringLiteral("chkEstereo"));
    chkEstereo->move(120, 12);
    // The pointer is dropped on purpose: the panel owns the caption, and its object name still
    // finds it.
    MakeLabel(pnlConfig, "lblDiasGuardar", "Días a guardar:", 232, 14, kNavy);
    edDiasGuardar = new QSpinBox(pnlConfig);
    edDiasGuardar->setObjectName(QStringLiteral("edDiasGuardar"));
    edDiasGuardar->setRange(0, 3650);
    edDiasGuardar->setSpecialValueText(QStringLiteral("todos"));
    edDiasGuardar->setToolTip(
        QStringLiteral("Las grabaciones más antiguas que estos días se borran solas; 0 (todos): "
                       "no se borra nada"));
    edDiasGuardar->setGeometry(336, 10, 89, 22);

    JvLabel7 = MakeLabel(pnlConfig, "JvLabel7", "Estación 1:", 12, 36, kNavy);
    lblConfEstacion2 = MakeLabel(pnlConfig, "lblConfEstacion2", "Estación 2:", 120, 36, kNavy);
    edEstacion1 = new QLineEdit(pnlConfig);
    edEstacion1->setObjectName(QStringLiteral("edEstacion1"));
    edEstacion1->setGeometry(12, 52, 96, 22);
    edEstacion2 = new QLineEdit(pnlConfig);
    edEstacion2->setObjectName(QStringLiteral("edEstacion2"));
    edEstacion2->setGeometry(120, 52, 96, 22);

    MakeLabel(pnlConfig, "lblInicio", "Hora de inicio:", 232, 36, kNavy);
    // Not editable, so the row alone identifies the hour and the settings file keeps just that
    // position. Reordering the rows would change the meaning of stored files.
    cmbInicio = MakeList(pnlConfig, new QComboBox, "cmbInicio", 232, 52, 89, false);
    MakeLabel(pnlConfig, "lblFin", "Hora de fin:", 336, 36, kNavy);
    cmbFin = MakeList(pnlConfig, new QComboBox, "cmbFin", 336, 52, 89, false);

    MakeLabel(pnlConfig, "lblTarjeta", "Tarjeta (dispositivo):", 12, 82, kNavy);
    // Created apart from MakeList, which returns a plain QComboBox pointer; the member needs its
    // own type for the AboutToShowPopup connection below.
    cmbTarjetas = new TDeviceComboBox;
    // 12 + 413 = 425, the same right edge as the last column at 336 + 89. A field moved in one row
    // has to keep to these edges.
    MakeList(pnlConfig, cmbTarjetas, "cmbTarjetas", 12, 98, 413, true);
    MakeLabel(pnlConfig, "lblEntrada", "Entrada:", 12, 129, kNavy);
    cmbEntradas = MakeList(pnlConfig, new QComboBox, "cmbEntradas", 12, 145, 120, true);
    MakeLabel(pnlConfig, "lblFormato", "Formato:", 140, 129, kNavy);
    // Each row carries the format's key both as shown text and as item data, so rewording the text
    // alone would leave the data usable as the key.
    cmbFormato = MakeList(pnlConfig, new QComboBox, "cmbFormato", 140, 145, 77, false);
    for (TRecordingFormat format : AllRecordingFormats)
        cmbFormato->addItem(QLatin1String(RecordingFormatKey(format)),
                            QLatin1String(RecordingFormatKey(format)));
    cmbFormato->setToolTip(QStringLiteral(
        "WMA: el de siempre; MP3: se abre en cualquier parte; OPUS: la mitad del disco; "
        "FLAC: sin pérdida"));
    MakeLabel(pnlConfig, "lblMuestreo", "Muestreo:", 232, 129, kNavy);
    cmbMuestreos = MakeList(pnlConfig, new QComboBox, "cmbMuestreos", 232, 145, 89, true);
    MakeLabel(pnlConfig, "lblBitsSeg", "bits/seg:", 336, 129, kNavy);
    cmbBitsSeg = MakeList(pnlConfig, new QComboBox, "cmbBitsSeg", 336, 145, 89, true);

    MakeLabel(pnlConfig, "lblRuta", "Ruta:", 12, 175, kNavy);
    edRuta = new QLineEdit(pnlConfig);
    edRuta->setObjectName(QStringLiteral("edRuta"));
    edRuta->setGeometry(12, 191, 168, 22);
    btnRuta = new QToolButton(pnlConfig);
    btnRuta->setObjectName(QStringLiteral("btnRuta"));
    btnRuta->setText(QStringLiteral("..."));
    btnRuta->setGeometry(180, 191, 24, 22);
    // The width is the text plus 10, held between 101 and 122: a text of 80 gives 90 and is raised
    // to 101, one of 105 gives 115, one of 130 gives 140 and is cut to 122. At most the button
    // ends at 332, before cmbDuracion at 336.
    btnSemana = new QPushButton(QStringLiteral("Horario semanal…"), pnlConfig);
    btnSemana->setObjectName(QStringLiteral("btnSemana"));
    // As wide as its text needs, up to the next field's edge.
    btnSemana->setGeometry(
        210, 190,
        std::min(122,
                 std::max(101, btnSemana->fontMetrics().horizontalAdvance(btnSemana->text()) + 10)),
        24);
    MakeLabel(pnlConfig, "lblDuracion", "min./archivo:", 336, 175, kNavy);
    cmbDuracion = MakeList(pnlConfig, new QComboBox, "cmbDuracion", 336, 191, 89, true);

    MakeLabel(pnlConfig, "lblSilencio", "Alarma de silencio (dBFS / seg.):", 12, 221, kNavy);
    edSilencioDB = new QSpinBox(pnlConfig);
    edSilencioDB->setObjectName(QStringLiteral("edSilencioDB"));
    // The range must come before the value: a new spin box runs from 0 to 99 and would turn -50
    // into 0.
    edSilencioDB->setRange(-90, 0);
    edSilencioDB->setValue(-50);
    edSilencioDB->setGeometry(232, 217, 89, 22);
    edSilencioDB->setToolTip(QStringLiteral("Nivel bajo el cual una estación se da por muda"));
    edSilencioSeg = new QSpinBox(pnlConfig);
    edSilencioSeg->setObjectName(QStringLiteral("edSilencioSeg"));
    edSilencioSeg->setRange(0, 3600);
    // Shown in place of the minimum, here 0, so lowering the range's start would move this text to
    // another value.
    edSilencioSeg->setSpecialValueText(QStringLiteral("sin alarma"));
    edSilencioSeg->setGeometry(336, 217, 89, 22);
    edSilencioSeg->setToolTip(
        QStringLiteral("Segundos de silencio que dan la alarma; 0 (sin alarma): no se vigila"));

    // Created but not started here, like the two timers below. The fragment length is read once:
    // 200 ms still gives an interval of 100, 201 ms gives 500, and a later change does not alter
    // it.
    tmrNivel = new QTimer(this);
    tmrNivel->setObjectName(QStringLiteral("tmrNivel"));
    // Ten looks a second on a screen, on a 100 ms grid, so that the decks' meters (whose timers
    // Qt aligns) wake the program once for all. With long fragments (no screen) on the checks'
    // own half second, so that one wakeup serves both; the level holds what came in between.
    tmrNivel->setInterval(RecordGetFragmentMs() > 200 ? 500 : 100);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, &TfrmDeck1::TimerTimer);
    connect(tmrNivel, &QTimer::timeout, this, &TfrmDeck1::tmrNivelTimer);
    Reloj = new QTimer(this);
    Reloj->setObjectName(QStringLiteral("Reloj"));
    Reloj->setInterval(450);
    connect(Reloj, &QTimer::timeout, this, &TfrmDeck1::RelojAlarm);

    // User changes only: setting a list position from code runs no change handling.
    connect(cmbTarjetas, &QComboBox::activated, this, &TfrmDeck1::cmbTarjetasChange);
    connect(cmbTarjetas, &TDeviceComboBox::AboutToShowPopup, this, &TfrmDeck1::LlenaTarjetas);
    connect(cmbEntradas, &QComboBox::activated, this, &TfrmDeck1::cmbEntradasChange);
    // These lists share one slot, and the signal passes the chosen row but not which list it came
    // from.
    for (QComboBox *list : {cmbMuestreos, cmbInicio, cmbDuracion, cmbFormato})
        connect(list, &QComboBox::activated, this, &TfrmDeck1::cmbMuestreosChange);
    connect(btnSemana, &QPushButton::clicked, this, &TfrmDeck1::btnSemanaClick);
    // A check box changed from code runs its click handling as a user click would.
    connect(chkSeparar, &QCheckBox::toggled, this, &TfrmDeck1::chkSepararClick);
    // toggled fires on a real change only: setChecked(false) on a box already clear runs no
    // handler, so code that loads settings cannot count on the handler having run.
    connect(chkEstereo, &QCheckBox::toggled, this, &TfrmDeck1::chkEstereoClick);
    connect(chkDesactivar, &QCheckBox::toggled, this, &TfrmDeck1::chkDesactivarClick);
    connect(btnConfig, &QPushButton::clicked, this, &TfrmDeck1::btnConfigClick);
    connect(btnRuta, &QToolButton::clicked, this, &TfrmDeck1::btnRutaClick);
    // The label follows the edit's text as it is now: a refused keystroke is undone while its
    // own change is still being announced.
    connect(edEstacion1, &QLineEdit::textChanged, this,
            [this] { lblEstacion1->setText(edEstacion1->text()); });
    // The text passed by the signal is left unused: after a refusal it can still be the refused
    // one, while the edit already holds the restored text.
    connect(edEstacion2, &QLineEdit::textChanged, this,
            [this] { lblEstacion2->setText(edEstacion2->text()); });

    // What the operator types is checked before it is taken.
    connect(edEstacion1, &QLineEdit::textEdited, this,
            [this] { CheckStationName(edEstacion1, lblEstacion1, FEstacion1); });
    // textEdited is not sent for setText, so names set from code skip this check, and putting the
    // old name back from inside it does not call it again.
    connect(edEstacion2, &QLineEdit::textEdited, this,
            [this] { CheckStationName(edEstacion2, lblEstacion2, FEstacion2); });
    // Waits for Enter or loss of focus, since a path is incomplete at nearly every keystroke.
    connect(edRuta, &QLineEdit::editingFinished, this, &TfrmDeck1::CheckFolder);
    // lineEdit() is null for a list that is not editable, so each list connected this way must
    // have been made with editable set to true.
    connect(cmbTarjetas->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { CheckTypedDevice(cmbTarjetas, FTarjeta); });
    connect(cmbEntradas->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { CheckTypedDevice(cmbEntradas, FEntrada); });
    connect(cmbMuestreos->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        CheckTypedList(cmbMuestreos, FMuestreo,
                       DeckRules::SampleRateError(cmbMuestreos->currentText()));
    });
    // The bit rates are asked for each time editing ends, not captured here, so the check uses
    // those on offer at that moment.
    connect(cmbBitsSeg->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        CheckTypedList(cmbBitsSeg, FBitsSeg,
                       DeckRules::BitRateError(cmbBitsSeg->currentText(), OfferedBitRates()));
    });
    connect(cmbDuracion->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        CheckTypedList(cmbDuracion, FDuracion,
                       DeckRules::FileLengthError(cmbDuracion->currentText()));
    });
}
