/*
 * Exercises the panel of a recording deck, TfrmDeck1, against a settings file in a temporary
 * folder that is made anew before each test function or data row. A test usually writes the file
 * with Put(), builds a deck with Make(), drives its widgets, and then compares widgets, file,
 * program log or the message texts gathered by FDismisser. A deck has to be built after the file
 * is written, since it takes its settings at construction. Expected bit rates and device positions
 * are asked from the audio library and the sound server at run time, not written down as
 * constants. The tests on devices add sinks to the running server and unload them again at their
 * end.
 */
#include "AudioLib.h"
#include "CoolPanel.h"
#include "Deck1Frm.h"
#include "IniFile.h"
#include "ModalDismisser.h"
#include "OrvLevel.h"
#include "ProgramLog.h"
#include "PulseTestUtil.h"
#include "WeekScheduleDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Keeps the order of the list, so a comparison with the result checks positions as well as texts.
// That matters because the settings file stores several choices as positions.
QStringList Items(const QComboBox *list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

QStringList Rates(DWORD rate, DWORD channels) {
    QStringList list;
    // The library's array ends with a zero, and the pointer may be null when no rate fits. The
    // first half of the condition turns that null into an empty list.
    for (const DWORD *r = WmaEncodeGetRates(rate, channels, 0); r && *r; ++r)
        list << QString::number(*r);
    return list;
}

// Types into a list's text field and leaves it, as the operator would.
void Type(QComboBox *list, const QString &text) {
    // Selecting the old text makes the keys replace it rather than add to it. The keys go through
    // the field's normal input handling, unlike setText(), and editingFinished() is emitted by
    // hand because neither Enter nor a change of focus happens here.
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), text);
    emit list->lineEdit()->editingFinished();
}

} // namespace

// One instance serves all tests, so the texts in FDismisser pile up from one test to the next. A
// test that compares them clears them first, just before the action it is about.
class TestDeck : public QObject {
    Q_OBJECT

    TModalDismisser FDismisser;

    // Replacing the pointer in init() destroys the old folder together with its settings and log,
    // so nothing stored by one test reaches the next. The decks are locals of the tests and are
    // gone by then.
    std::unique_ptr<QTemporaryDir> FDir;
    QString Ini() const { return FDir->filePath("Conf0.ini"); }
    // Takes bytes, not a QString, so that a test can write Windows-1252 letters such as \xf3 as
    // they stand in a real file. The file is truncated first and closed on return, so a deck built
    // afterwards reads just these bytes.
    void Put(const QByteArray &bytes) {
        QFile f(Ini());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The caller owns the deck; a test that needs to read what a deck left behind ends its scope
    // or resets the pointer first. The 0 passed here goes with "Cabina 1" in the log lines checked
    // further down.
    std::unique_ptr<TfrmDeck1> Make() { return std::make_unique<TfrmDeck1>(nullptr, 0, Ini()); }

private slots:
    void init() { FDir = std::make_unique<QTemporaryDir>(); }

    void defaultsWithoutSettingsFile() {
        auto deck = Make();
        QVERIFY(!deck->chkSeparar->isChecked());
        QVERIFY(!deck->chkEstereo->isChecked());
        // isEnabledTo() asks whether the box would be enabled if the panel were. Plain isEnabled()
        // would be false here whatever the box's own state, because the panel starts locked.
        QVERIFY(deck->chkEstereo->isEnabledTo(deck->pnlConfig));
        // The deck has not been shown, so isVisible() would be false for every widget. isHidden()
        // tells the widgets that were hidden explicitly from those merely waiting for their
        // window.
        for (QWidget *w : std::initializer_list<QWidget *>{
                 deck->edEstacion2, deck->lblConfEstacion2, deck->lblEst2, deck->lblArch2,
                 deck->lblEstacion2, deck->lblArchivo2})
            QVERIFY(w->isHidden());
        QCOMPARE(deck->edEstacion1->text(), QString());
        QCOMPARE(deck->edRuta->text(), QString());
        QCOMPARE(deck->cmbTarjetas->currentIndex(), 0);
        QCOMPARE(deck->cmbMuestreos->currentText(), QString("44100"));
        // 64 kb/s a channel, not the highest rate offered.
        QCOMPARE(deck->cmbBitsSeg->currentText(), QString("64000"));
        QCOMPARE(deck->cmbInicio->currentText(), QString("00:00"));
        QCOMPARE(deck->cmbFin->currentText(), QString("23:59"));
        QCOMPARE(deck->cmbDuracion->currentText(), QString("60"));
        QCOMPARE(deck->height(), 125);
        QVERIFY(!deck->pnlConfig->isEnabled());
        // The periodic check is armed from the start, even for a deck without settings. This test
        // runs no event loop of its own, so the timer does not fire and the values compared here
        // are those of construction.
        QVERIFY(deck->Timer->isActive());
        QCOMPARE(deck->Timer->interval(), 500);
        QCOMPARE(deck->tmrNivel->interval(), 100);
        QVERIFY(!deck->DatosCompletos());
        QVERIFY(!QFile::exists(Ini())); // reading writes nothing
    }

    void lists() {
        auto deck = Make();
        // The position in both hour lists equals the hour: 7 gives "07:00" as a start and 23 gives
        // "23:59" as an end. Other tests rely on this when they select hours by index.
        QCOMPARE(deck->cmbInicio->count(), 24);
        QCOMPARE(deck->cmbInicio->itemText(7), QString("07:00"));
        QCOMPARE(deck->cmbFin->itemText(23), QString("23:59"));
        QVERIFY(!deck->cmbInicio->isEditable());
        QVERIFY(!deck->cmbFin->isEditable());
        // The order counts as much as the values, since "Muestreo" stores a position: 1 must go on
        // meaning 22050 for existing files.
        QCOMPARE(Items(deck->cmbMuestreos), (QStringList{"44100", "22050", "8000"}));
        QCOMPARE(Items(deck->cmbDuracion), (QStringList{"5", "10", "15", "30", "60"}));
        QStringList devices;
        DEVICEINFO info;
        // Device numbers run from 0 without gaps and the call fails after the last, so n is also
        // the position in the list. At least two devices are needed because settingsRoundTrip()
        // selects position 1.
        for (DWORD n = 0; RecordGetDeviceInfo(n, &info); ++n)
            devices << QString::fromUtf8(info.name);
        QVERIFY(devices.size() >= 2);
        QCOMPARE(Items(deck->cmbTarjetas), devices);
        deck->chkEstereo->setChecked(true);
        QCOMPARE(Items(deck->cmbBitsSeg), Rates(44100, 2));
        // The sample rate is set before the stereo box is cleared, so the refill that comes with
        // the box sees 8000 Hz and one channel together.
        deck->cmbMuestreos->setCurrentIndex(2);
        deck->chkEstereo->setChecked(false);
        QCOMPARE(Items(deck->cmbBitsSeg), Rates(8000, 1));
    }

    void settingsRoundTrip_data() {
        QTest::addColumn<bool>("split");
        QTest::newRow("stereo station") << false;
        QTest::newRow("two stations") << true;
    }

    void settingsRoundTrip() {
        QFETCH(bool, split);
        {
            // This deck lives in its own block, so it is destroyed before the second one reads the
            // file. What the second deck shows can then come from the file alone.
            auto deck = Make();
            deck->chkDesactivar->setChecked(true);
            deck->chkSeparar->setChecked(split);
            // Stereo is ticked just for the unsplit row, because splitting clears and disables it.
            // The two rows therefore cover one station on two channels and two stations on one
            // channel each.
            if (!split)
                deck->chkEstereo->setChecked(true);
            deck->edEstacion1->setText(QStringLiteral("Radio Niño"));
            deck->edEstacion2->setText("XE222");
            deck->edRuta->setText(FDir->filePath("grabaciones"));
            deck->cmbTarjetas->setCurrentIndex(1);
            deck->cmbMuestreos->setCurrentIndex(1);
            // Selecting the sample rate from code does not emit activated(), so the bit rates are
            // refilled explicitly, with true for two channels. Without this, position 2 below
            // could be taken from the list for 44100 Hz.
            deck->LlenaBitRates(!split);
            deck->cmbBitsSeg->setCurrentIndex(2);
            deck->cmbInicio->setCurrentIndex(6);
            deck->cmbFin->setCurrentIndex(20);
            deck->cmbDuracion->setCurrentIndex(2);
            deck->edDiasGuardar->setValue(90);
            deck->edSilencioDB->setValue(-60);
            deck->edSilencioSeg->setValue(30);
            deck->GuardaINI();
        }
        auto deck = Make();
        QCOMPARE(deck->chkSeparar->isChecked(), split);
        QCOMPARE(deck->chkEstereo->isChecked(), !split);
        QCOMPARE(deck->chkEstereo->isEnabledTo(deck->pnlConfig), !split);
        QCOMPARE(deck->edEstacion2->isHidden(), !split);
        QCOMPARE(deck->edEstacion1->text(), QStringLiteral("Radio Niño"));
        QCOMPARE(deck->lblEstacion1->text(), QStringLiteral("Radio Niño"));
        QCOMPARE(deck->edEstacion2->text(), QString("XE222"));
        QCOMPARE(deck->edRuta->text(), FDir->filePath("grabaciones"));
        QCOMPARE(deck->cmbTarjetas->currentIndex(), 1);
        QCOMPARE(deck->cmbMuestreos->currentText(), QString("22050"));
        QCOMPARE(Items(deck->cmbBitsSeg), Rates(22050, split ? 1 : 2));
        // The bit rate chosen comes back, also from a stereo deck's list.
        QCOMPARE(deck->cmbBitsSeg->currentIndex(), 2);
        QCOMPARE(deck->cmbInicio->currentIndex(), 6);
        QCOMPARE(deck->cmbFin->currentIndex(), 20);
        QCOMPARE(deck->cmbDuracion->currentText(), QString("15"));
        QCOMPARE(deck->edDiasGuardar->value(), 90);
        QCOMPARE(deck->edSilencioDB->value(), -60);
        QCOMPARE(deck->edSilencioSeg->value(), 30);
        // In the split row this also needs the second station's name to have come back; a split
        // deck without it is incomplete.
        QVERIFY(deck->DatosCompletos());
        // Accented names are stored as single Windows-1252 bytes.
        QFile f(Ini());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The escape \xf3 ends at "n" because that is no hexadecimal digit, and \xf1 ends at "o"
        // likewise. A letter from a to f or a digit straight after such an escape would be
        // swallowed by it, and the literal would have to be split.
        QVERIFY(f.readAll().contains("Estaci\xf3n1=Radio Ni\xf1o"));
    }

    void keysWrittenInOrder() {
        auto deck = Make();
        deck->GuardaINI();
        QFile f(Ini());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList keys;
        // Cutting at the first "=" leaves the key; the section header and empty lines have no "="
        // and drop out. The keys are decoded as Latin-1 so that the single byte \xf3 compares
        // equal to the expected "ó".
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.contains('='))
                keys << QString::fromLatin1(line.left(line.indexOf('=')));
        QCOMPARE(keys, (QStringList{"Separar",
                                    "Estereo",
                                    QString::fromLatin1("Estaci\xf3n1"),
                                    QString::fromLatin1("Estaci\xf3n2"),
                                    "Ruta",
                                    "Dispositivo",
                                    "DispositivoNombre",
                                    "Entrada",
                                    "Muestreo",
                                    "MuestreoHz",
                                    "BitRate",
                                    "BitsSegundo",
                                    "Formato",
                                    "Inicio",
                                    "Fin",
                                    "Semana",
                                    "PUEDESEPARAR",
                                    "Min/Hora",
                                    "MinutosArchivo",
                                    "DiasGuardar",
                                    "SilencioDB",
                                    "SilencioSeg",
                                    "Desactivado"}));
        // The default of 9 is a value the deck does not store here, so a missing key shows up as a
        // failure instead of passing for 0. The same default serves the check of "Entrada" below.
        QCOMPARE(TIniFile(Ini()).ReadInteger("CONFIG", "PUEDESEPARAR", 9), 0);
        // Nothing selected is stored as -1 (no input on a monitor).
        QCOMPARE(TIniFile(Ini()).ReadInteger("CONFIG", "Entrada", 9), -1);
    }

    void storedSplitAndStereo() {
        // "Separar" stored: station 2 stays visible and stereo disabled; "Estereo" stored: the
        // position "BitRate" holds in the two-channel list it was chosen from.
        Put("[CONFIG]\nSeparar=1\nBitRate=3\n");
        // No sample rate is given, so the list is the one for 44100 Hz, and the split makes it a
        // one-channel list. Position 3 must survive the filling of that list during construction.
        auto split = Make();
        QVERIFY(split->chkSeparar->isChecked());
        QVERIFY(!split->chkEstereo->isEnabledTo(split->pnlConfig));
        QVERIFY(!split->edEstacion2->isHidden());
        QCOMPARE(split->cmbBitsSeg->currentIndex(), 3);
        Put("[CONFIG]\nEstereo=1\nBitRate=3\nMuestreo=1\n");
        auto stereo = Make();
        QVERIFY(stereo->chkEstereo->isChecked());
        // Both the stereo flag and "Muestreo=1" have to be applied before the stored position is
        // looked up: entry 3 is counted in the list for 22050 Hz and two channels, not in the
        // default one.
        QCOMPARE(stereo->cmbBitsSeg->currentText(), Rates(22050, 2).at(3));
        // A deck saved with no device chosen waits for no phantom device.
        Put("[CONFIG]\nDispositivo=-1\n");
        QVERIFY(!Make()->cmbTarjetas->currentText().startsWith(QStringLiteral("n.º")));
        // PUEDESEPARAR in a deck file has no effect.
        Put("[CONFIG]\nPUEDESEPARAR=1\nSeparar=0\n");
        QVERIFY(!Make()->chkSeparar->isChecked());
        // Positions out of range select nothing, but a device position is kept by a stand-in
        // until the list holds it; the deck is incomplete for its sample rate.
        Put("[CONFIG]\nEstación1=A\nRuta=/r\nDispositivo=99\nMuestreo=7\nMin/Hora=x\n");
        auto odd = Make();
        QCOMPARE(odd->cmbTarjetas->currentText(), QString("n.º 99 de la lista"));
        // Position 7 lies beyond the three sample rates, so none is selected, and without a sample
        // rate there are no bit rates to list. The text in "Min/Hora", by contrast, falls back to
        // the default of 60 minutes.
        QCOMPARE(odd->cmbMuestreos->currentText(), QString());
        QCOMPARE(odd->cmbBitsSeg->count(), 0);
        QCOMPARE(odd->cmbDuracion->currentText(), QString("60"));
        QVERIFY(!odd->DatosCompletos());
    }

    // Dead-air settings that are no such thing leave the alarm off; out-of-range days keep all.
    void badDeadAirAndRetentionSettings_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("days");
        // 0 seconds stands for no dead-air alarm and 0 days for keeping all recordings. This row
        // shows that valid values pass unchanged; in the others each bad value ends as 0 rather
        // than at the nearest limit.
        QTest::newRow("fine") << QByteArray("SilencioDB=-40\nSilencioSeg=20\nDiasGuardar=31\n")
                              << 20 << 31;
        QTest::newRow("threshold above 0")
            << QByteArray("SilencioDB=5\nSilencioSeg=20\nDiasGuardar=99999\n") << 0 << 0;
        // The threshold has to lie from -90 to 0. At -91 the 20 seconds are dropped too, though
        // valid by themselves, because the alarm needs both values. "DiasGuardar" is absent here,
        // so its default of 0 is expected.
        QTest::newRow("threshold below -90")
            << QByteArray("SilencioDB=-91\nSilencioSeg=20\n") << 0 << 0;
        QTest::newRow("negative seconds, text days")
            << QByteArray("SilencioSeg=-3\nDiasGuardar=treinta\n") << 0 << 0;
        QTest::newRow("text seconds, negative days")
            << QByteArray("SilencioSeg=ocho\nDiasGuardar=-1\n") << 0 << 0;
    }
    void badDeadAirAndRetentionSettings() {
        QFETCH(QByteArray, settings);
        QFETCH(int, seconds);
        QFETCH(int, days);
        Put("[CONFIG]\n" + settings);
        auto deck = Make();
        QCOMPARE(deck->edSilencioSeg->value(), seconds);
        QCOMPARE(deck->edDiasGuardar->value(), days);
    }

    // A setting changes only when the operator changes it, or when its value is no longer
    // offered (then the nearest one offered).
    void otherSettingsKeepTheBitRate() {
        auto deck = Make();
        deck->chkDesactivar->setChecked(true);
        deck->cmbBitsSeg->setCurrentText("64000");
        QCOMPARE(deck->cmbBitsSeg->currentText(), QString("64000"));
        // The changes add up: start 01:00, then 10 minutes, then 22050 Hz. activated() is emitted
        // by hand because Qt sends it for a choice by the user, not for setCurrentIndex(). The
        // 64000 must still stand after each step, and a failure names the list that disturbed it.
        for (QComboBox *list : {deck->cmbInicio, deck->cmbDuracion, deck->cmbMuestreos}) {
            list->setCurrentIndex(1);
            emit list->activated(1);
            QVERIFY2(deck->cmbBitsSeg->currentText() == "64000", qPrintable(list->objectName()));
        }
        // 8000 Hz offers nothing near 320000: the nearest rate it offers, its highest.
        deck->cmbMuestreos->setCurrentIndex(0);
        emit deck->cmbMuestreos->activated(0);
        deck->cmbBitsSeg->setCurrentText("320000");
        deck->cmbMuestreos->setCurrentIndex(2);
        emit deck->cmbMuestreos->activated(2);
        QStringList offered = Rates(8000, 1);
        QVERIFY(!offered.contains("320000"));
        // Sorted as numbers: as text, "8000" would come after "128000" and last() would not be the
        // highest rate.
        std::sort(offered.begin(), offered.end(),
                  [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        QCOMPARE(deck->cmbBitsSeg->currentText(), offered.last());
    }

    // The format chosen on the panel offers its own bit rates (none for lossless), and the week
    // set in "Horario semanal…" sets the day's hours aside; both are kept in the file and read
    // back. What the file says wrongly records WMA every day, and is logged.
    void formatAndWeek() {
        Put("[CONFIG]\nFormato=opus\nEstereo=1\n");
        auto deck = Make();
        // Disabling the deck unlocks its panel. Without that, the isEnabled() checks below would
        // be false because of the locked parent and would say nothing about the format. It also
        // stops the timer before the dialog runs an event loop.
        deck->chkDesactivar->setChecked(true);
        QCOMPARE(deck->cmbFormato->currentText(), QString("OPUS"));
        auto offered = [&] {
            QStringList list;
            for (int i = 0; i < deck->cmbBitsSeg->count(); ++i)
                list << deck->cmbBitsSeg->itemText(i);
            return list;
        };
        // 320000 tells the lists apart: Opus must lack it and MP3, further down, must have it. The
        // lower-case "opus" in the file must also be recognised, though it is shown as "OPUS".
        QVERIFY(offered().contains("256000") && !offered().contains("320000"));
        // Finds the format by its text, so the test does not depend on the order of the list, and
        // emits activated() as a choice by the operator would.
        auto choose = [&](const char *format) {
            const int at = deck->cmbFormato->findText(format);
            deck->cmbFormato->setCurrentIndex(at);
            emit deck->cmbFormato->activated(at);
        };
        choose("FLAC");
        // Lossless leaves one entry in the list, a text and not a number, and the list is
        // disabled. Choosing MP3 next proves that both effects are undone.
        QCOMPARE(offered(), QStringList{"sin pérdida"});
        QVERIFY(!deck->cmbBitsSeg->isEnabled());
        choose("MP3");
        QVERIFY(deck->cmbBitsSeg->isEnabled());
        QVERIFY(offered().contains("320000") && offered().contains("32000"));
        deck->cmbBitsSeg->setCurrentIndex(deck->cmbBitsSeg->findText("192000"));

        // The week's grid: Saturday 8 to 14, no Sunday.
        QTimer::singleShot(100, [] {
            // The click on btnSemana does not return until the dialog closes, so this has to be
            // queued beforehand; it runs inside the dialog's own event loop. accept() is what lets
            // the click return and the test go on.
            auto *dialog = qobject_cast<TWeekScheduleDlg *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->chkSemana->setChecked(true);
            // Days count from Monday as 0, so 5 is Saturday and 6 is Sunday. The index in the hour
            // lists is the hour itself, and these two lines become "8-14" in the sixth place of
            // "Semana".
            dialog->cmbDesde[5]->setCurrentIndex(8);
            dialog->cmbHasta[5]->setCurrentIndex(14);
            dialog->chkGraba[6]->setChecked(false);
            QVERIFY(!dialog->cmbDesde[6]->isEnabled());
            dialog->accept();
        });
        deck->btnSemana->click();
        QVERIFY(!deck->cmbInicio->isEnabled() && !deck->cmbFin->isEnabled());
        deck->GuardaINI();
        TIniFile ini(Ini());
        QCOMPARE(ini.ReadString("CONFIG", "Formato", {}), QString("MP3"));
        QCOMPARE(ini.ReadString("CONFIG", "BitsSegundo", {}), QString("192000"));
        // Seven entries from Monday to Sunday, separated by commas: the days left alone keep
        // "0-23", and the day unticked in the grid is written as "-".
        QCOMPARE(ini.ReadString("CONFIG", "Semana", {}),
                 QString("0-23,0-23,0-23,0-23,0-23,8-14,-"));
        deck.reset();
        auto again = Make();
        again->chkDesactivar->setChecked(true);
        QCOMPARE(again->cmbFormato->currentText(), QString("MP3"));
        QCOMPARE(again->cmbBitsSeg->currentText(), QString("192000"));
        QVERIFY(!again->cmbInicio->isEnabled());
        QVERIFY(again->btnSemana->toolTip().contains("0-23,0-23,0-23,0-23,0-23,8-14,-"));
        again.reset();

        const QString log = FDir->filePath("guardavoz.log");
        // Logging is on just while the next deck is built, so the lines searched below come from
        // the reading of this one file. It is switched off before the log is opened.
        SetProgramLogFile(log);
        Put("[CONFIG]\nFormato=OGG\nSemana=6-22\nInicio=6\nFin=22\n");
        auto odd = Make();
        odd->chkDesactivar->setChecked(true);
        SetProgramLogFile({});
        QCOMPARE(odd->cmbFormato->currentText(), QString("WMA"));
        // "6-22" is one schedule where seven are needed, so the week is ignored and the hours from
        // "Inicio" and "Fin" apply. An accepted week would have left this list disabled.
        QVERIFY(odd->cmbInicio->isEnabled());
        QFile text(log);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(text.readAll());
        QVERIFY2(lines.contains("Formato=OGG no se conoce; se graba en WMA"), qPrintable(lines));
        QVERIFY2(lines.contains("Semana=6-22: debe tener siete horarios"), qPrintable(lines));
    }

    // A value typed rather than chosen reads back the same after a restart, and is not
    // completed from the list while it is typed.
    void typedValuesReadBackTheSame() {
        {
            auto deck = Make();
            deck->chkDesactivar->setChecked(true);
            deck->show();
            deck->lower();
            // Typed "6" stays "6" (not completed to "60"); under five minutes is refused.
            Type(deck->cmbDuracion, "6");
            QCOMPARE(deck->cmbDuracion->currentText(), QString("6"));
            // The refusal goes back to the last accepted value, the "6" typed before, and not to
            // the default of 60.
            Type(deck->cmbDuracion, "1");
            QCOMPARE(deck->cmbDuracion->currentText(), QString("6"));
            Type(deck->cmbDuracion, "20");
            // The sample rate has to be typed before the bit rate: what is typed as a bit rate is
            // checked against the list for the current sample rate, and that list is refilled for
            // 16000 Hz here.
            Type(deck->cmbMuestreos, "16000");
            Type(deck->cmbBitsSeg, Rates(16000, 1).last());
            deck->GuardaINI();
        }
        // "Min/Hora" holds a position among 5, 10, 15, 30 and 60. For 20 minutes, 15 is 5 away and
        // 30 is 10 away, hence position 2. The exact 20 seen after the restart comes from
        // "MinutosArchivo".
        QCOMPARE(TIniFile(Ini()).ReadInteger("CONFIG", "Min/Hora", 9), 2); // 15, the nearest
        auto deck = Make();
        QCOMPARE(deck->cmbDuracion->currentText(), QString("20"));
        QCOMPARE(deck->cmbMuestreos->currentText(), QString("16000"));
        QCOMPARE(deck->cmbBitsSeg->currentText(), Rates(16000, 1).last());
    }

    // A hand-edited length out of range takes the nearest one allowed, and says so.
    void fileLengthFromSettings_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("used");
        // Lengths run from 5 to 60 minutes: 1 and 4 rise to 5, 61 and 180 fall to 60, and 20 stays
        // although the list does not offer it. The largest 32-bit value and -5 check that the
        // limits hold at the extremes.
        QTest::newRow("1") << QByteArray("1") << "5";
        QTest::newRow("4") << QByteArray("4") << "5";
        QTest::newRow("20") << QByteArray("20") << "20";
        QTest::newRow("61") << QByteArray("61") << "60";
        QTest::newRow("180") << QByteArray("180") << "60";
        QTest::newRow("1440") << QByteArray("1440") << "60";
        QTest::newRow("999999") << QByteArray("999999") << "60";
        QTest::newRow("2147483647") << QByteArray("2147483647") << "60";
        QTest::newRow("-5") << QByteArray("-5") << "5";
    }
    void fileLengthFromSettings() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, used);
        Put("[CONFIG]\nMinutosArchivo=" + stored + "\n");
        auto deck = Make();
        QCOMPARE(deck->cmbDuracion->currentText(), used);
    }

    // Starting to record changes no setting: a folder typed without its last "/" stays so, and
    // the log tells no change that nobody made.
    void startingChangesNoSetting() {
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        QDir(FDir->path()).mkdir("rec");
        // The folder's path is written as encoded bytes, and without a final "/". The folder was
        // created just before, and station and device are set, so the deck has all it needs to
        // record.
        Put("[CONFIG]\nEstaci\xf3n1=XH111\nRuta=" + QFile::encodeName(FDir->filePath("rec")) +
            "\nDispositivo=0\n");
        {
            auto deck = Make();
            // Called directly instead of waiting for the 500 ms timer; recording has to begin
            // within this one call.
            deck->TimerTimer();
            QVERIFY(deck->FGrabando);
            QCOMPARE(deck->edRuta->text(), FDir->filePath("rec"));
            FDismisser.Texts.clear();
            deck->chkDesactivar->setChecked(true);
        }
        SetProgramLogFile({});
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // "cambió" is the word in the log lines that tell a changed setting. The log stays on
        // until the deck is destroyed, so a change told while it stops or closes would be caught
        // as well.
        QVERIFY2(!text.contains("cambió"), qPrintable(text));
    }

    void completeness_data() {
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("estacion1");
        QTest::addColumn<QString>("estacion2");
        QTest::addColumn<QString>("ruta");
        QTest::addColumn<bool>("complete");
        QTest::newRow("complete") << false << "XH111"
                                  << ""
                                  << "/srv" << true;
        QTest::newRow("split without station 2") << true << "XH111"
                                                 << ""
                                                 << "/srv" << false;
        QTest::newRow("split complete") << true << "XH111"
                                        << "XE222"
                                        << "/srv" << true;
        QTest::newRow("no station 1") << false << ""
                                      << ""
                                      << "/srv" << false;
        QTest::newRow("no folder") << false << "XH111"
                                   << ""
                                   << "" << false;
        QTest::newRow("relative folder") << false << "XH111"
                                         << ""
                                         << "grab" << false;
        QTest::newRow("name with a slash (hand-edited)") << false << "../x"
                                                         << ""
                                                         << "/srv" << false;
        QTest::newRow("bad station 2 of an unsplit deck is unused") << false << "XH111"
                                                                    << "a/b"
                                                                    << "/srv" << true;
    }

    void completeness() {
        QFETCH(bool, split);
        QFETCH(QString, estacion1);
        QFETCH(QString, estacion2);
        QFETCH(QString, ruta);
        QFETCH(bool, complete);
        auto deck = Make();
        deck->chkSeparar->setChecked(split);
        // setText() does not go through the checks on typed keys, so "../x" reaches the field as
        // it would from a hand-edited file. DatosCompletos() therefore has to judge the name
        // itself and cannot rely on the typing checks.
        deck->edEstacion1->setText(estacion1);
        deck->edEstacion2->setText(estacion2);
        deck->edRuta->setText(ruta);
        QCOMPARE(deck->DatosCompletos(), complete);
    }

    // What the operator types that cannot be used is refused, with a message, and undone.
    void typedStationNamesAreChecked_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // A refused keystroke is undone; what follows it is typed as usual.
        QTest::newRow("plain") << QString("Radio Uno") << QString("Radio Uno");
        QTest::newRow("underscore and accents") << QStringLiteral("Éxito_FM") << QString();
        // Shows the effect key by key: "X" and "H" stay, "/" is undone, and "1" is then added to
        // what was left, giving "XH1". In the row with "..", both dots are refused because the
        // field is still empty each time.
        QTest::newRow("slash") << QString("XH/1") << QString("XH1");
        QTest::newRow("backslash") << QString("XH\\1") << QString("XH1");
        QTest::newRow("dot dot") << QString("..") << QString();
        QTest::newRow("leading dot") << QString(".oculta") << QString("oculta");
        QTest::newRow("outside Windows-1252") << QStringLiteral("Радио") << "";
    }

    void typedStationNamesAreChecked() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        // The data row leaves its expected text empty; this name is to be kept whole, so the
        // expectation is filled in here.
        if (typed.startsWith(QStringLiteral("Éxito")))
            kept = typed;
        auto deck = Make();
        deck->chkDesactivar->setChecked(true);
        deck->show();
        QSignalSpy refused(deck.get(), &TfrmDeck1::Rechazado);
        for (QChar c : typed) {
            // The event carries the character as its text and 0 as its key code, so accented and
            // Cyrillic letters arrive one at a time without needing a key code of their own.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(deck->edEstacion1, &press);
        }
        QCOMPARE(deck->edEstacion1->text(), kept);
        QCOMPARE(deck->lblEstacion1->text(), kept);
        // Works both ways: a name kept whole must cause no refusal, and a shortened one must cause
        // at least one.
        QCOMPARE(refused.isEmpty(), kept == typed);
    }

    void typedListValuesAreChecked() {
        auto deck = Make();
        deck->chkDesactivar->setChecked(true);
        deck->show();
        QSignalSpy refused(deck.get(), &TfrmDeck1::Rechazado);

        Type(deck->cmbMuestreos, "44.1");
        QCOMPARE(deck->cmbMuestreos->currentText(), QString("44100"));
        QCOMPARE(refused.size(), 1);
        Type(deck->cmbMuestreos, "16000"); // a whole number: taken, rates for it listed
        QCOMPARE(deck->cmbMuestreos->currentText(), QString("16000"));
        // 16000 is accepted as text but is no entry of the list, so there is no current index.
        // Code that reads the sample rate from the index alone would miss such a value.
        QCOMPARE(deck->cmbMuestreos->currentIndex(), -1);
        QCOMPARE(Items(deck->cmbBitsSeg), Rates(16000, 1));

        const QString accepted = deck->cmbBitsSeg->currentText(); // 64 kb/s, as offered
        QCOMPARE(accepted, QString("64000"));
        Type(deck->cmbBitsSeg, "12345"); // refused: what was accepted stands
        QCOMPARE(deck->cmbBitsSeg->currentText(), accepted);
        QCOMPARE(refused.size(), 2);
        Type(deck->cmbBitsSeg, Rates(16000, 1).last());
        QCOMPARE(deck->cmbBitsSeg->currentText(), Rates(16000, 1).last());

        // "0" and "-5" are below 5, "61" is above 60, and "abc" and "7.5" are not whole numbers.
        // The five refusals add to the two before them, which gives the 7 compared after the loop.
        for (const char *bad : {"0", "abc", "61", "-5", "7.5"}) {
            Type(deck->cmbDuracion, bad);
            QCOMPARE(deck->cmbDuracion->currentText(), QString("60"));
        }
        QCOMPARE(refused.size(), 7);
        Type(deck->cmbDuracion, "20");
        QCOMPARE(deck->cmbDuracion->currentText(), QString("20"));

        deck->edRuta->setText("grabaciones");
        // A relative folder is refused and the field returns to its former text, which was empty.
        // setText() alone would not run this check, so the signal is emitted by hand.
        emit deck->edRuta->editingFinished();
        QCOMPARE(deck->edRuta->text(), QString());
        QCOMPARE(refused.size(), 8);
        Type(deck->cmbTarjetas, "no existe");
        QCOMPARE(deck->cmbTarjetas->currentIndex(), 0);
        QCOMPARE(refused.size(), 9);
        // Takes the first argument of the last signal, the message to the operator, and checks
        // that it speaks of the device.
        QVERIFY(refused.last().first().toString().contains("dispositivo"));
    }

    void disablingUnlocksTheConfiguration() {
        auto deck = Make();
        deck->chkDesactivar->setChecked(true);
        QVERIFY(deck->pnlConfig->isEnabled());
        QVERIFY(!deck->Timer->isActive());
        // Enabling runs the control check at once: an incomplete deck says so and is
        // disabled again, with its configuration open for editing.
        FDismisser.Texts.clear();
        // The check and its message box both happen inside this call. FDismisser closes the box
        // and keeps its text; otherwise the test would wait here for a click.
        deck->chkDesactivar->setChecked(false);
        // The message names what is missing.
        QCOMPARE(
            FDismisser.Texts,
            QStringList{"La configuración no está completa.\nFalta el nombre de la estación 1."});
        QVERIFY(deck->chkDesactivar->isChecked());
        QVERIFY(deck->pnlConfig->isEnabled());
        QVERIFY(!deck->Timer->isActive());
        QVERIFY(!deck->FGrabando);
    }

    // Every button of the panel shows its whole text; the meters have the one dBFS scale.
    void buttonsShowTheirWholeTextAndMetersTheScale() {
        auto deck = Make();
        deck->show();
        for (const QPushButton *button : deck->findChildren<QPushButton *>()) {
            if (button->text().isEmpty())
                continue;
            // Measured in the button's own font, plus 6 pixels for the frame: a text 50 pixels
            // wide needs a button of at least 56. A longer caption or another font can make this
            // fail without any change to the layout.
            const int needs = button->fontMetrics().horizontalAdvance(button->text()) + 6;
            QVERIFY2(needs <= button->width(), qPrintable(QString("%1: %2 px de %3")
                                                              .arg(button->text())
                                                              .arg(needs)
                                                              .arg(button->width())));
        }
        for (const TOrvLevel *meter : {deck->LevelL, deck->LevelR})
            QVERIFY(meter->MinValue() == DbfsMeterFloor && meter->MaxValue() == 0 &&
                    meter->HiLevelPercent() == 20 && meter->MidLevelPercent() == 20 &&
                    meter->ScaleStep() == 10);
    }

    // An idle deck says why where its file's name would be; a deck nobody has set up asks
    // nothing when the program starts.
    void anIdleDeckSaysWhy() {
        FDismisser.Texts.clear();
        {
            auto deck = Make();
            deck->show();
            // Waits with the event loop running until the deck's first check has disabled it. In
            // contrast to unticking the box by hand, this check at start must leave no message,
            // only the tip on the label.
            QTRY_VERIFY(deck->chkDesactivar->isChecked());
            QCOMPARE(deck->lblArchivo1->toolTip(),
                     QString("Sin configurar: falta el nombre de la estación 1."));
            QCOMPARE(FDismisser.Texts, QStringList());
        }
        // Station and folder are both valid here, so the deck counts as set up, and the tip has to
        // give another reason: disabled, or outside its hours.
        const QByteArray deck =
            "[CONFIG]\nEstaci\xf3n1=XH1\nRuta=" + QFile::encodeName(FDir->path()) + "\n";
        Put(deck + "Desactivado=1\n");
        {
            auto disabled = Make();
            disabled->show();
            QTRY_COMPARE(disabled->lblArchivo1->toolTip(), QString("Desactivada"));
        }
        // Out of its hours, on Monday 2026-05-18: when it records next.
        const struct {
            QByteArray Hours;
            const char *Now, *Said;
        } cases[] = {
            {"Inicio=6\nFin=22\n", "2026-05-18 02:00:00", "graba hoy a las 06:00"},
            {"Inicio=6\nFin=22\n", "2026-05-18 23:10:00", "graba mañana a las 06:00"},
            {"Semana=-,-,8-14,-,-,-,-\n", "2026-05-18 09:00:00", "graba el miércoles a las 08:00"},
        };
        // With hours from 6 to 22, 02:00 still has today's start ahead, while 23:10 is past the
        // end and points to tomorrow. In the third case Wednesday is the one day with hours, so
        // from Monday the day is named.
        for (const auto &c : cases) {
            Put(deck + c.Hours);
            // The clock is declared before the deck that is given its address. Locals are
            // destroyed in reverse order, so the clock outlives the deck.
            TOffsetClock clock(QDateTime::fromString(c.Now, "yyyy-MM-dd HH:mm:ss"));
            TfrmDeck1 idle(nullptr, 0, Ini(), &clock);
            idle.show();
            QTRY_COMPARE(idle.lblArchivo1->toolTip(),
                         QString("Fuera de horario: ") + QString::fromUtf8(c.Said));
            idle.chkDesactivar->setChecked(true);
        }
        QCOMPARE(FDismisser.Texts, QStringList());
    }

    // What is missing is named, field by field, in the order the panel shows them.
    void incompleteNamesTheField_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("missing");
        QTest::newRow("nothing") << QByteArray() << "Falta el nombre de la estación 1.";
        QTest::newRow("second station")
            << QByteArray("Estaci\xf3n1=XH1\nSeparar=1\n") << "Falta el nombre de la estación 2.";
        // The names differ in case alone, "XH1" and "xh1", and still count as the same.
        QTest::newRow("same names") << QByteArray("Estaci\xf3n1=XH1\nEstaci\xf3n2=xh1\nSeparar=1\n")
                                    << "Las dos estaciones tienen el mismo nombre.";
        QTest::newRow("folder") << QByteArray("Estaci\xf3n1=XH1\n")
                                << "Falta la ruta de grabación.";
        QTest::newRow("relative folder")
            << QByteArray("Estaci\xf3n1=XH1\nRuta=grab\n")
            << "Ruta: La ruta debe ser una carpeta completa, que empiece con \"/\".";
    }
    void incompleteNamesTheField() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, missing);
        Put("[CONFIG]\n" + settings);
        auto deck = Make();
        FDismisser.Texts.clear();
        // The box has to be ticked first: a new deck starts unticked, and unticking it again would
        // change nothing and start no check.
        deck->chkDesactivar->setChecked(true);
        deck->chkDesactivar->setChecked(false);
        QCOMPARE(FDismisser.Texts, QStringList{"La configuración no está completa.\n" + missing});
    }

    // "Desactivar" set by the operator is kept: the deck starts disabled next time, says so in
    // the log and asks nothing; the program's own disabling of an incomplete deck is not kept
    // and not told as the operator's.
    void disablingIsRemembered() {
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        {
            auto deck = Make();
            // click() emits clicked() as the operator's mouse would, which setChecked() does not.
            // The deck tells its operator's disabling from its own, so the difference matters in
            // this test.
            deck->chkDesactivar->click();
            QVERIFY(deck->DisabledByOperator());
        }
        // The test has not called GuardaINI(), so the deck stored this choice by itself.
        QCOMPARE(TIniFile(Ini()).ReadString("CONFIG", "Desactivado", {}), QString("1"));
        FDismisser.Texts.clear();
        {
            auto deck = Make();
            deck->show();
            QVERIFY(deck->chkDesactivar->isChecked());
            QVERIFY(deck->pnlConfig->isEnabled());
            QVERIFY(!deck->Timer->isActive());
            QTest::qWait(100); // the first check, which a disabled deck skips
            QVERIFY(FDismisser.Texts.isEmpty());
            QVERIFY(!deck->FGrabando);
            deck->chkDesactivar->click(); // enabled again: incomplete, so disabled by the program
            QVERIFY(deck->chkDesactivar->isChecked());
            QVERIFY(!deck->DisabledByOperator());
        }
        // The second deck ended disabled as well, but by the program after the failed check. That
        // is stored as 0, so the next start will not take it for the operator's wish.
        QCOMPARE(TIniFile(Ini()).ReadString("CONFIG", "Desactivado", {}), QString("0"));
        SetProgramLogFile({});
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // One line from the first deck's click. The program's own disabling at the end must not
        // add a second, and the second deck's start is told in a line of its own, counted last.
        QCOMPARE(text.count("Cabina 1: Desactivar marcado"), 1);
        QCOMPARE(text.count("Cabina 1: Desactivar desmarcado"), 1);
        QCOMPARE(text.count("Cabina 1: desactivada, como quedó al cerrar"), 1);
    }

    // What the operator does on a deck is logged: Desactivar both ways and each setting changed
    // when the panel is closed.
    void operatorActionsAreLogged() {
        const QString log = FDir->filePath("guardavoz.log");
        SetProgramLogFile(log);
        {
            auto deck = Make();
            deck->chkDesactivar->click();
            deck->btnConfig->click(); // opens the panel
            deck->edRuta->setText("/srv/grab/");
            deck->edEstacion1->setText("XH111");
            deck->btnConfig->click(); // closes it: the settings are saved
            deck->btnConfig->click();
            // The panel is opened and closed once more with nothing touched. The counts of 1 below
            // would become 2 if saving told settings that had not changed since the last save.
            deck->btnConfig->click(); // nothing changed this time
            FDismisser.Texts.clear();
            deck->chkDesactivar->click();
        }
        SetProgramLogFile({});
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains("Cabina 1: Desactivar marcado"));
        QVERIFY(text.contains("Cabina 1: Desactivar desmarcado"));
        QCOMPARE(text.count("Cabina 1: Ruta cambió de \"\" a \"/srv/grab/\""), 1);
        QCOMPARE(text.count("Cabina 1: Estación1 cambió de \"\" a \"XH111\""), 1);

        // A file that lacks most keys (an older version's, one written by hand) gains them when
        // the deck saves, and that is no change of the operator's: only what was changed is told.
        Put("[CONFIG]\nEstaci\xf3n1=XH111\nRuta=/srv/grab/\n");
        // Done while logging is off, so the lines filtered below belong to the second half of the
        // test alone.
        QVERIFY(QFile::remove(log));
        SetProgramLogFile(log);
        {
            auto deck = Make();
            deck->chkDesactivar->setChecked(true);
            deck->btnConfig->click();
            deck->btnConfig->click(); // saved as read
            deck->btnConfig->click();
            deck->edSilencioSeg->setValue(30);
            deck->btnConfig->click();
        }
        SetProgramLogFile({});
        // The file written above lacks this key, so its presence proves that the deck did add the
        // missing settings. The log must still hold a single change, that of SilencioSeg.
        QVERIFY(TIniFile(Ini()).ValueExists("CONFIG", "BitsSegundo"));
        QFile again(log);
        QVERIFY(again.open(QIODevice::ReadOnly));
        const QStringList changes =
            QString::fromUtf8(again.readAll()).split(u'\n').filter(QStringLiteral("cambió"));
        QCOMPARE(changes.size(), 1);
        QVERIFY2(changes.first().endsWith("Cabina 1: SilencioSeg cambió de \"0\" a \"30\""),
                 qPrintable(changes.first()));
    }

    void splitHidesAndShowsStationTwo() {
        auto deck = Make();
        deck->chkEstereo->setChecked(true);
        deck->chkSeparar->setChecked(true);
        // Splitting gives one channel to each station, so the stereo choice made just before is
        // cleared and locked, and the bit rates are listed for one channel again.
        QVERIFY(!deck->chkEstereo->isChecked());
        QVERIFY(!deck->chkEstereo->isEnabledTo(deck->pnlConfig));
        QVERIFY(!deck->edEstacion2->isHidden());
        QCOMPARE(Items(deck->cmbBitsSeg), Rates(44100, 1));
        deck->chkSeparar->setChecked(false);
        QVERIFY(deck->chkEstereo->isEnabledTo(deck->pnlConfig));
        QVERIFY(deck->lblArchivo2->isHidden());
    }

    // A device that went away stays chosen (by its server name) and is chosen again where it
    // stands when it returns; what is stored for it never changes meanwhile.
    void vanishedDeviceStaysChosen() {
        QVERIFY(LoadSink("gv_deck"));
        // The deck records from the monitor that the server adds to each sink, hence ".monitor"
        // after the sink's name. The number is looked up because it depends on which other devices
        // exist.
        const int number = DeviceNumber("gv_deck.monitor");
        QVERIFY(number >= 0);
        Put("[CONFIG]\nDispositivo=" + QByteArray::number(number) + "\n");
        auto deck = Make();
        QCOMPARE(deck->cmbTarjetas->currentIndex(), number);
        QVERIFY(UnloadSink("gv_deck"));
        // After the unload the list is filled again by hand. The missing device keeps an entry
        // under its server name, the one thing still known of it, and has no inputs to offer.
        deck->LlenaTarjetas(); // what opening the list does
        QCOMPARE(deck->cmbTarjetas->currentText(), QString("gv_deck.monitor"));
        QCOMPARE(deck->cmbEntradas->count(), 0);
        deck->GuardaINI();
        QCOMPARE(TIniFile(Ini()).ReadInteger("CONFIG", "Dispositivo", -9), number);
        QCOMPARE(TIniFile(Ini()).ReadString("CONFIG", "DispositivoNombre", {}),
                 QString("gv_deck.monitor"));
        // It comes back behind another new device: found by name, not by position.
        QVERIFY(LoadSink("gv_other"));
        QVERIFY(LoadSink("gv_deck"));
        deck->LlenaTarjetas();
        QCOMPARE(deck->cmbTarjetas->currentIndex(), DeviceNumber("gv_deck.monitor"));
        QCOMPARE(deck->cmbTarjetas->currentData().toByteArray(), QByteArray("gv_deck.monitor"));
        QCOMPARE(deck->cmbTarjetas->findText("gv_deck.monitor"), -1); // the stand-in is gone
        QVERIFY(UnloadSink("gv_other"));
        QVERIFY(UnloadSink("gv_deck"));
    }

    // Two devices of one description are told apart by the server's names; a device alone
    // keeps its description, with its server name in the tip.
    void sameDescriptionsAreToldApart() {
        // Both sinks get the same description on purpose, so that only the server names can tell
        // them apart.
        for (const char *sink : {"gv_igual1", "gv_igual2"})
            QVERIFY(Pactl({"load-module", "module-null-sink", QString("sink_name=") + sink,
                           "sink_properties=device.description=Igual"}));
        auto deck = Make();
        deck->LlenaTarjetas();
        for (const char *sink : {"gv_igual1", "gv_igual2"}) {
            const int at = DeviceNumber(QString(sink) + ".monitor");
            QCOMPARE(deck->cmbTarjetas->itemText(at),
                     QString("Monitor of Igual (%1.monitor)").arg(sink));
        }
        // This sink is not loaded here: the test expects "gv_a", described as Prueba_A, to exist
        // on the server beforehand.
        const int alone = DeviceNumber("gv_a.monitor");
        QCOMPARE(deck->cmbTarjetas->itemText(alone), QString("Monitor of Prueba_A"));
        QCOMPARE(deck->cmbTarjetas->itemData(alone, Qt::ToolTipRole).toString(),
                 QString("gv_a.monitor"));
        QVERIFY(UnloadSink("gv_igual1"));
        QVERIFY(UnloadSink("gv_igual2"));
    }

    // Settings that name the device by server name find it although the list has shifted since
    // (another device added before it); settings of before keep their position.
    void shiftedDeviceListKeepsTheDevice() {
        QVERIFY(LoadSink("gv_x"));
        QVERIFY(LoadSink("gv_y"));
        const int x = DeviceNumber("gv_x.monitor");
        const int y = DeviceNumber("gv_y.monitor");
        QVERIFY(x >= 0 && y >= 0 && x != y);
        // Position and name contradict each other: the number points to gv_x and the name to gv_y.
        // The name must win. The second file has no name, so there the position decides.
        Put("[CONFIG]\nDispositivo=" + QByteArray::number(x) +
            "\nDispositivoNombre=gv_y.monitor\n");
        auto named = Make();
        QCOMPARE(named->cmbTarjetas->currentIndex(), y);
        Put("[CONFIG]\nDispositivo=" + QByteArray::number(x) + "\n");
        auto old = Make();
        QCOMPARE(old->cmbTarjetas->currentIndex(), x);
        old->GuardaINI(); // from now on it is kept by name
        QCOMPARE(TIniFile(Ini()).ReadString("CONFIG", "DispositivoNombre", {}),
                 QString("gv_x.monitor"));
        QVERIFY(UnloadSink("gv_x"));
        QVERIFY(UnloadSink("gv_y"));
    }
};

// Creates the QApplication that widgets need, then runs the private slots, with init() before
// each. The include after it brings in the meta-object code for the class, which is declared in
// this source file and not in a header.
QTEST_MAIN(TestDeck)
#include "tst_deck.moc"
