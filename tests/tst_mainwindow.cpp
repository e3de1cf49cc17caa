/*
 * Runs the main window against a temporary settings folder and checks the decks it lays out, its
 * size and menu, the values it reads from the ini file and those it writes back. Most tests follow
 * one path: write the ini file with PutMain, construct TfrmMain over Paths(), act on it, then
 * compare the window, the globals or the file. The order matters because the window reads its
 * settings and lays out its decks while it is constructed. PassMD5, RutaReproductor, PuedeSeparar
 * and Canales live outside the window and survive from one test to the next, whereas the folder is
 * replaced each time.
 */
#include "CoolPanel.h"
#include "Deck1Frm.h"
#include "FormatSettings.h"
#include "IniFile.h"
#include "MainFrm.h"
#include "ModalDismisser.h"
#include "PlayerFrm.h"
#include "QtSpanish.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself: it supplies the rows for the slot it is named after.
class TestMainWindow : public QObject {
    Q_OBJECT

    TModalDismisser FDismisser;

    // Held by pointer so that init() can swap it. Assigning a new folder destroys the old one, and
    // QTemporaryDir then deletes its directory with whatever the previous test left there.
    std::unique_ptr<QTemporaryDir> FDir;
    // Built from the current folder on every call, so it follows the swap done by init() and must
    // not be used before init() has run.
    TAppPaths Paths() const { return TAppPaths::InFolder(FDir->path()); }
    // Truncating drops the keys of an earlier call, which settingsReadAtCreation relies on for its
    // second read. The file is flushed and closed when f goes out of scope, before the caller
    // constructs its window. A failing QVERIFY leaves only this helper; the calling test is marked
    // as failed but carries on.
    void PutMain(const QByteArray &bytes) {
        QFile f(Paths().MainSettingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    void initTestCase() { InitFormatSettings(); }
    // Runs before every test and also before every data row, so a row that expects no settings
    // file cannot find the one written by the row before it.
    void init() { FDir = std::make_unique<QTemporaryDir>(); }

    // Qt's own buttons and dialogs speak Spanish like the rest, whatever the session's
    // language (the tests run in C.UTF-8): the message boxes, the password and "Ir a" boxes,
    // the folder chooser and the calendar.
    void qtsOwnTextsAreSpanish() {
        // Has to come before the widgets below, because their standard texts are looked up as the
        // widgets are built.
        QVERIFY(InstallQtSpanish());
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // The '&' marks the keyboard mnemonic, and its place may differ between styles, so it is
        // stripped before comparing.
        QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text().remove('&'), QString("Aceptar"));
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text().remove('&'), QString("Cancelar"));
        QMessageBox box(QMessageBox::NoIcon, "t", "x", QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text().remove('&'), QString("Aceptar"));
        QFileDialog chooser(nullptr, "Carpeta");
        // Only Qt's own dialog is made of child widgets; a native chooser would give findChildren
        // no buttons or labels to read.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setFileMode(QFileDialog::Directory);
        QStringList texts;
        for (const QAbstractButton *b : chooser.findChildren<QAbstractButton *>())
            texts << b->text().remove('&');
        for (const QLabel *l : chooser.findChildren<QLabel *>())
            texts << l->text().remove('&');
        QVERIFY2(texts.contains("Cancelar"), qPrintable(texts.join('|')));
        QVERIFY2(!texts.contains("Cancel") && !texts.contains("Look in:"),
                 qPrintable(texts.join('|')));
    }

    // One letter per created deck: S may split, N has its split option off and disabled.
    void deckLayout_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("decks");
        // With splitting allowed, a deck takes two channels and an odd last channel gets a deck
        // that may not split: 5 channels give two S decks and one N. Four decks is the ceiling, so
        // 9 gives the same as 8, and a negative count gives none.
        const QList<QPair<int, QString>> split = {{0, ""},     {1, "N"},    {2, "S"},   {3, "SN"},
                                                  {4, "SS"},   {5, "SSN"},  {6, "SSS"}, {7, "SSSN"},
                                                  {8, "SSSS"}, {9, "SSSS"}, {-1, ""}};
        // Without splitting, each channel gets its own N deck up to 4 channels. Any tested count
        // from 5 to 9 gives three decks, not four.
        const QList<QPair<int, QString>> single = {{0, ""},     {1, "N"},   {2, "NN"},  {3, "NNN"},
                                                   {4, "NNNN"}, {5, "NNN"}, {6, "NNN"}, {7, "NNN"},
                                                   {8, "NNN"},  {9, "NNN"}};
        // Each count is run without the PUEDESEPARAR key and again with it set to 1. Both rows
        // expect the same decks, which pins down that splitting is on by default.
        for (const auto &[canales, decks] : split) {
            const QByteArray c = QByteArray::number(canales);
            QTest::addRow("split layout by default, %d channels", canales)
                << "[CONFIG]\nCANALES=" + c + "\n"
                << decks;
            QTest::addRow("PUEDESEPARAR=1, %d channels", canales)
                << "[CONFIG]\nPUEDESEPARAR=1\nCANALES=" + c + "\n"
                << decks;
        }
        for (const auto &[canales, decks] : single)
            QTest::addRow("PUEDESEPARAR=0, %d channels", canales)
                << "[CONFIG]\nPUEDESEPARAR=0\nCANALES=" + QByteArray::number(canales) + "\n"
                << decks;
        // An empty byte array tells deckLayout() to write no file at all. This row and the next
        // expect what 2 channels give in the split table, a single S deck.
        QTest::newRow("no settings file: two channels") << QByteArray() << "S";
        QTest::newRow("channel count not a number") << QByteArray("[CONFIG]\nCANALES=x\n") << "S";
    }

    void deckLayout() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, decks);
        if (!settings.isEmpty())
            PutMain(settings);
        TfrmMain w(Paths());
        QCOMPARE(w.DeckCount(), decks.size());
        // Goes over all four possible positions, not just the created decks, so that Deck(k) is
        // also checked to be null past the last one.
        for (int k = 0; k < 4; ++k) {
            QCOMPARE(w.Deck(k) != nullptr, k < decks.size());
            if (k < decks.size()) {
                QCOMPARE(w.DeckCanSplit(k), decks.at(k) == 'S');
                QCOMPARE(w.Deck(k)->height(), 125);
                QCOMPARE(w.Deck(k)->width(), 472);
                QCOMPARE(w.Deck(k)->y(), 125 * k); // stacked from the top, in number order
            }
        }
        // An empty layout keeps a height of 358 instead of collapsing to zero; otherwise the
        // height is the sum of the decks, so "SSN" gives 3 * 125 = 375.
        const int height = decks.isEmpty() ? 358 : 125 * int(decks.size());
        QCOMPARE(w.ClientSize(), QSize(472, height));
        // The menu stays whatever the layout.
        QVERIFY(w.mnuSalir->isEnabled());
    }

    void fourSingleDecksWindow() {
        // The only settings text here with CRLF line ends. If the carriage return stayed attached
        // to the values, the four decks that make up the 500 pixels below would not be read.
        PutMain("[CONFIG]\r\nCANALES=4\r\nPUEDESEPARAR=0\r\n");
        TfrmMain w(Paths());
        w.show();
        // Geometry is only dependable once the window has been shown and laid out, hence the wait.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.ClientSize(), QSize(472, 500));
        QCOMPARE(w.centralWidget()->geometry().size(), QSize(472, 500));
        // Not resizable: the window's own size is fixed.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    }

    void captionAndMenu() {
        TfrmMain w(Paths());
        // This test program carries the file version 3.9.1.4.
        QCOMPARE(w.windowTitle(), QString("Guardavoz v3.9.1.4"));
        QStringList captions;
        for (QAction *a : w.menuBar()->actions())
            captions << a->text();
        QCOMPARE(captions,
                 (QStringList{"Reproductor", "Bloquear", "Configurar", "Acerca de…", "Salir"}));
        QCOMPARE(w.mnuConfigurar->actions().size(), 1);
        QCOMPARE(w.mnuConfigAvisos->text(), QString("Avisos"));
        QCOMPARE(w.palette().color(QPalette::Window), QColor(210, 210, 210));
        QVERIFY(!w.windowIcon().isNull());
    }

    void settingsReadAtCreation() {
        // SMTPPuerto is in hexadecimal, 0x1D being 16 + 13 = 29, and ACTIVO=2 shows that a value
        // other than 1 also switches the watch on.
        PutMain("[CONFIG]\nPASS=0CC175B9C0F1B6A831C399E269772661\nRUTA=/srv/rec\n"
                "MAIL=a@b.c\nSMTPServer=127.0.0.1\nSMTPPuerto=0x1D\nLIMITEMB=500\nACTIVO=2\n");
        TfrmMain w(Paths());
        QCOMPARE(PassMD5, QString("0CC175B9C0F1B6A831C399E269772661"));
        QCOMPARE(RutaReproductor, QString("/srv/rec"));
        QCOMPARE(w.FMail, QString("a@b.c"));
        QCOMPARE(w.FSMTPServer, QString("127.0.0.1"));
        QCOMPARE(w.FSMTPPuerto, 29);
        QCOMPARE(w.FLimiteMB, 500);
        QVERIFY(w.FActivo);
        QVERIFY(w.Timer->isActive());
        QCOMPARE(w.Timer->interval(), 60000);

        // Read again: ACTIVO off stops the watch; the layout stays as it was laid out.
        PutMain("[CONFIG]\nACTIVO=0\nPUEDESEPARAR=0\nCANALES=8\n");
        // The second file has no PASS, so the reread must empty PassMD5 and not keep the old hash.
        // PuedeSeparar changes as well, yet the single deck made from the default 2 channels
        // stays, since decks are not laid out again.
        w.LeeINI();
        QVERIFY(!w.Timer->isActive());
        QVERIFY(!PuedeSeparar);
        QCOMPARE(w.DeckCount(), 1);
        QCOMPARE(PassMD5, QString());
    }

    void noSettingsFileStartsWithDefaults() {
        // The globals may still hold what an earlier test read; constructing the window is what
        // puts the defaults back, so it has to precede the checks.
        TfrmMain w(Paths());
        QCOMPARE(PassMD5, QString());
        QCOMPARE(RutaReproductor, QString());
        QCOMPARE(w.FSMTPPuerto, 25);
        QCOMPARE(w.FLimiteMB, 0);
        QVERIFY(!w.Timer->isActive());
        QVERIFY(PuedeSeparar);
        QCOMPARE(Canales, 2);
        // Reading created nothing.
        QVERIFY(!QFile::exists(Paths().MainSettingsFile()));
    }

    void guardaIniWritesPassAndRutaOnly() {
        PutMain("[CONFIG]\nMAIL=a@b.c\nCANALES=1\n");
        TfrmMain w(Paths());
        // Set after the window is constructed, because construction would overwrite both with what
        // the file says.
        PassMD5 = "ABC";
        RutaReproductor = "/srv/rec";
        w.GuardaINI();
        const TIniFile ini(Paths().MainSettingsFile());
        QCOMPARE(ini.ReadString("CONFIG", "PASS", {}), QString("ABC"));
        QCOMPARE(ini.ReadString("CONFIG", "RUTA", {}), QString("/srv/rec"));
        // Keys that GuardaINI does not own must survive the rewrite, and a setting that was only a
        // default must not be added to the file.
        QCOMPARE(ini.ReadString("CONFIG", "MAIL", {}), QString("a@b.c"));
        QCOMPARE(ini.ReadInteger("CONFIG", "CANALES", 0), 1);
        QVERIFY(!ini.ValueExists("CONFIG", "PUEDESEPARAR"));
    }

    // "Reproductor" opens the player on the remembered folder and, once it closes, remembers
    // the folder it showed then, with PASS written beside it.
    void playerWindowRemembersItsFolder() {
        const QString first = FDir->filePath("primera");
        const QString second = FDir->filePath("segunda");
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        PutMain("[CONFIG]\nCANALES=1\nRUTA=" + first.toUtf8() + "\n");
        TfrmMain w(Paths());
        QString shown;
        bool modal = false;
        // trigger() returns only when the player has closed, so the work on the player is queued
        // beforehand and runs in the player's own event loop. The lambda just records values, as a
        // failing QCOMPARE inside it would leave the lambda and not the test.
        QTimer::singleShot(0, &w, [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *player = qobject_cast<TfrmPlayer *>(top)) {
                    shown = player->Directory();
                    modal = player->isModal();
                    // Moves to another folder before closing, so that the remembered value can be
                    // told apart from the one the player was opened with.
                    player->SetDirectory(second);
                    player->btnCerrar->click();
                }
        });
        w.mnuReproductor->trigger();
        QCOMPARE(shown, first);
        QVERIFY(modal);
        QCOMPARE(RutaReproductor, second);
        const TIniFile ini(Paths().MainSettingsFile());
        QCOMPARE(ini.ReadString("CONFIG", "RUTA", {}), second);
        QVERIFY(ini.ValueExists("CONFIG", "PASS"));
        // The window is gone.
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<TfrmPlayer *>(top));
        // No folder remembered: the first deck's recording folder, not "/".
        RutaReproductor.clear();
        w.Deck(0)->edRuta->setText(first);
        QTimer::singleShot(0, &w, [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *player = qobject_cast<TfrmPlayer *>(top)) {
                    shown = player->Directory();
                    player->btnCerrar->click();
                }
        });
        w.mnuReproductor->trigger();
        QCOMPARE(shown, first);
    }

    void guardaIniFailureNamesTheFile() {
        // The settings folder is a regular file: nothing can be written below it.
        QFile plain(FDir->filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        // Opening and closing is enough to create the file. A path below a regular file cannot be
        // opened whatever the user's permissions are.
        plain.close();
        TfrmMain w(TAppPaths::InFolder(plain.fileName()));
        try {
            w.GuardaINI();
            QFAIL("GuardaINI did not fail");
        } catch (const EIniFileException &e) {
            QCOMPARE(e.Message(), "Unable to write to " + plain.fileName() + "/guardavoz.ini");
        }
    }

    void deckConfigurationGrowsAndShrinksTheWindow() {
        PutMain("[CONFIG]\nCANALES=4\nPUEDESEPARAR=0\n");
        TfrmMain w(Paths());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TfrmDeck1 *deck = w.Deck(1);
        deck->btnConfig->click();
        QCOMPARE(deck->height(), 390);
        // Three decks stay at 125 and one grows to 390: 3 * 125 + 390 = 765.
        QCOMPARE(w.ClientSize(), QSize(472, 765));
        QTRY_COMPARE(w.Deck(2)->y(), 125 + 390);              // the decks below move down
        QVERIFY(!QFile::exists(Paths().DeckSettingsFile(1))); // opening saves nothing
        deck->btnConfig->click();
        QCOMPARE(w.ClientSize(), QSize(472, 500));
        QVERIFY(QFile::exists(Paths().DeckSettingsFile(1))); // closing saves
        // The decks that may not split were switched off and locked by the main window.
        QVERIFY(!deck->chkSeparar->isChecked());
        // isEnabledTo() stops at pnlConfig, so the result tells of the check box's own lock and
        // not of a panel that happens to be disabled.
        QVERIFY(!deck->chkSeparar->isEnabledTo(deck->pnlConfig));
    }

    void closingClosesEveryDeckInOrder_data() {
        QTest::addColumn<bool>("bySalir");
        QTest::newRow("Salir") << true;
        QTest::newRow("close box") << false;
    }

    void closingClosesEveryDeckInOrder() {
        QFETCH(bool, bySalir);
        PutMain("[CONFIG]\nCANALES=4\nPUEDESEPARAR=0\n");
        TfrmMain w(Paths());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Has to be in place before the window closes. The count is compared right afterwards
        // without waiting, so DeckClosed must be emitted while the close is being handled; its
        // first argument is the deck's index.
        QSignalSpy closed(&w, &TfrmMain::DeckClosed);
        if (bySalir)
            w.mnuSalir->trigger();
        else
            QVERIFY(w.close());
        QCOMPARE(closed.size(), 4);
        for (int k = 0; k < 4; ++k) {
            QCOMPARE(closed.at(k).at(0).toInt(), k);
            QVERIFY(!w.Deck(k)->isVisible());
        }
        QVERIFY(!w.isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
