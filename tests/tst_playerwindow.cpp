#include "AudioLib.h"
#include "ExportarFrm.h"
#include "OrvDXPlayer.h"
#include "OrvLevel.h"
#include "PlayerFrm.h"
#include "PositionBar.h"
#include "RecordingName.h"

#include "AudioTestUtil.h"
#include "ModalDismisser.h"
#include "MonitorRecorder.h"
#include "PulseTestUtil.h"

#include "AudioDecoder.h"
#include "FileEncoder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

const QString RealFiles = QStringLiteral(TEST_DATA "/wma-real");

} // namespace

class TestPlayerWindow : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    TModalDismisser FDismisser;

    QString Folder(const char *name) const {
        const QString path = FDir.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        return path;
    }

    // Shows the window on the folder and selects the file once the list has it.
    static bool Select(TfrmPlayer &window, const QString &folder, const QString &file) {
        window.SetDirectory(folder);
        QModelIndex index;
        (void)QTest::qWaitFor(
            [&] {
                index = window.ListIndex(QDir(folder).filePath(file));
                return index.isValid() && index.parent() == window.Archivos->rootIndex();
            },
            5000);
        if (!index.isValid())
            return false;
        window.Archivos->setCurrentIndex(index);
        return window.SelectedFile() == QDir(folder).filePath(file);
    }

private slots:
    // The date and time of "Ir a" and "Exportar…" show whole in their field, as the dialog
    // lays it out.
    void theMomentFieldShowsItWhole() {
        QDialog ask;
        auto *form = new QFormLayout(&ask);
        auto *when = new TStartEdit(QDateTime(QDate(2026, 12, 18), QTime(0, 26, 53)), &ask);
        form->addRow(QStringLiteral("Fecha y hora:"), when);
        ask.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ask));
        QLineEdit *text = when->Text();
        QCOMPARE(text->text(), QString("2026-12-18 00:26:53"));
        const QMargins margins = text->textMargins();
        const int room = text->width() - margins.left() - margins.right() - 8;
        QVERIFY2(text->fontMetrics().horizontalAdvance(text->text()) <= room,
                 qPrintable(QString("%1 px en %2")
                                .arg(text->fontMetrics().horizontalAdvance(text->text()))
                                .arg(room)));
    }

    void initTestCase() {
        InitFormatSettings();
        QVERIFY(FDir.isValid());
        QVERIFY(Pactl({"set-default-sink", "gv_c"}));
    }

    void recordingNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("start");
        QTest::newRow("plain") << "Radio Uno_20120417_144451.wma"
                               << "Radio Uno"
                               << "2012/04/17"
                               << "14:44:51";
        QTest::newRow("station with _") << "Radio_Uno_20120417_144451.wma"
                                        << "Radio_Uno"
                                        << "2012/04/17"
                                        << "14:44:51";
        QTest::newRow("upper-case extension") << "XEW_20261231_235959.WMA"
                                              << "XEW"
                                              << "2026/12/31"
                                              << "23:59:59";
        // The second pass through the hour repeated when the clocks go back, and a name that
        // was taken: a copy letter after the seconds, marked after the time.
        QTest::newRow("second pass") << "XH111_20261025_020000b.wma"
                                     << "XH111"
                                     << "2026/10/25"
                                     << "02:00:00 (2)";
        QTest::newRow("third copy") << "XH111_20261025_020500c.WMA"
                                    << "XH111"
                                    << "2026/10/25"
                                    << "02:05:00 (3)";
        QTest::newRow("not a copy letter") << "XH111_20261025_020000a.wma"
                                           << ""
                                           << ""
                                           << "";
        QTest::newRow("no _") << "Grabacion.wma"
                              << ""
                              << ""
                              << "";
        QTest::newRow("no time of day") << "XEW_20120417_246000.wma"
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("short date") << "XEW_2012041_144451.wma"
                                    << ""
                                    << ""
                                    << "";
        QTest::newRow("other extension") << "XEW_20120417_144451.wav"
                                         << ""
                                         << ""
                                         << "";
        for (const char *kind : {"mp3", "opus", "FLAC"})
            QTest::newRow(kind) << QString("XEW_20120417_144451.%1").arg(kind) << "XEW"
                                << "2012/04/17"
                                << "14:44:51";
    }
    void recordingNames() {
        QFETCH(QString, name);
        QFETCH(QString, station);
        QFETCH(QString, date);
        QFETCH(QString, start);
        const TRecordingName parsed = ParseRecordingName(name);
        QCOMPARE(parsed.Station, station);
        QCOMPARE(parsed.Date, date);
        QCOMPARE(parsed.HasStart, !start.isEmpty());
        QCOMPARE(parsed.HasStart ? OnAirTime(parsed.StartTime, 0, parsed.Copy) : QString(), start);
    }

    void onAirTime() {
        const TDateTime start = ParseRecordingName("R_20120417_144451.wma").StartTime;
        QCOMPARE(OnAirTime(start, 75.0), QStringLiteral("14:46:06"));
        QCOMPARE(OnAirTime(start, 75.999), QStringLiteral("14:46:06"));
        const TDateTime late = ParseRecordingName("R_20120417_235930.wma").StartTime;
        QCOMPARE(OnAirTime(late, 45.2), QStringLiteral("00:00:15"));
    }

    // "Ir a" plays the recording that holds the moment, from that moment, by the start the
    // recording states (a quarter of a second past the second its name tells); the clock label
    // shows the moment.
    void goToFindsTheMoment() {
        const QString folder = Folder("Radio Ir/2026 05");
        const QDateTime first(QDate(2026, 5, 17), QTime(10, 0, 0, 250));
        const auto tone = MakeTone(44100, 1, 30, 440, 0.3, 440, 0.3);
        QVERIFY(EncodeRecording(QDir(folder).filePath("Radio Ir_20260517_100000.wma").toStdString(),
                                tone, 44100, 1, 64000, first.toMSecsSinceEpoch()));
        QVERIFY(EncodeRecording(QDir(folder).filePath("Radio Ir_20260517_100030.wma").toStdString(),
                                tone, 44100, 1, 64000, first.addSecs(30).toMSecsSinceEpoch()));
        TfrmPlayer window;
        window.show();
        window.SetDirectory(folder);
        QVERIFY(window.GoTo(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 20))));
        QVERIFY2(std::abs(window.Player->GetPosition() - 19.75) < 0.010,
                 qPrintable(QString::number(window.Player->GetPosition())));
        QTRY_COMPARE(window.lblHora->text().left(7), QString("10:00:2"));
        QCOMPARE(window.lblEstacion->text(), QString("Radio Ir"));
        // In the next recording, from the station's folder too.
        window.SetDirectory(FDir.filePath("Radio Ir"));
        QVERIFY(window.GoTo(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 45))));
        QVERIFY(window.Player->FileName().endsWith("Radio Ir_20260517_100030.wma"));
        QVERIFY(std::abs(window.Player->GetPosition() - 14.75) < 0.010);
        // Played to its end, the first recording goes on into the next, which begins where it
        // ends, in the same output stream (no new start, no break); the clock goes on with the
        // time on air and the list shows the recording heard.
        window.SetDirectory(folder);
        QVERIFY(window.GoTo(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 29))));
        QVERIFY(window.Player->FileName().endsWith("Radio Ir_20260517_100000.wma"));
        const HSTREAM stream = window.Player->Stream();
        QTRY_VERIFY_WITH_TIMEOUT(window.Player->FileName().endsWith("Radio Ir_20260517_100030.wma"),
                                 10000);
        QCOMPARE(window.Player->Stream(), stream);
        QVERIFY2(window.Player->GetPosition() < 1.0,
                 qPrintable(QString::number(window.Player->GetPosition())));
        QVERIFY(window.Archivos->currentIndex().data().toString().startsWith(
            "Radio Ir_20260517_100030  10:00"));
        QTRY_COMPARE(window.lblHora->text().left(7), QString("10:00:3"));
        QVERIFY(window.btnReproducir->isChecked());
        // No recording then: said, nothing played.
        FDismisser.Texts.clear();
        QVERIFY(!window.GoTo(QDateTime(QDate(2026, 5, 17), QTime(11, 0, 0))));
        QCOMPARE(FDismisser.Texts,
                 QStringList{"No hay grabación de Radio Ir el 17/05/2026 a las 11:00:00."});
        window.btnStopClick();
    }

    // The list shows each recording's span, leaves out the next period's file that holds no
    // audio yet and one that holds under a second, and shows one day when one is chosen on the
    // calendar.
    void listOfRecordings() {
        const QString folder = Folder("Radio Lista/2026 05");
        const auto tone = MakeTone(44100, 1, 5, 440, 0.3, 440, 0.3);
        const QDateTime first(QDate(2026, 5, 17), QTime(23, 59, 55));
        QVERIFY(
            EncodeRecording(QDir(folder).filePath("Radio Lista_20260517_235955.wma").toStdString(),
                            tone, 44100, 1, 64000, first.toMSecsSinceEpoch()));
        QVERIFY(
            EncodeRecording(QDir(folder).filePath("Radio Lista_20260518_000000.wma").toStdString(),
                            tone, 44100, 1, 64000, first.addSecs(5).toMSecsSinceEpoch()));
        QVERIFY(
            EncodeRecording(QDir(folder).filePath("Radio Lista_20260518_000500.wma").toStdString(),
                            {}, 44100, 1, 64000, first.addSecs(305).toMSecsSinceEpoch()));
        const QString brief = QDir(folder).filePath("Radio Lista_20260518_001000.wma");
        QVERIFY(EncodeRecording(brief.toStdString(), MakeTone(44100, 1, 0.9, 440, 0.3, 440, 0.3),
                                44100, 1, 64000, first.addSecs(605).toMSecsSinceEpoch()));
        TfrmPlayer window;
        window.show();
        window.SetDirectory(folder);
        const QString a = QDir(folder).filePath("Radio Lista_20260517_235955.wma");
        const QString b = QDir(folder).filePath("Radio Lista_20260518_000000.wma");
        QTRY_VERIFY(window.ListIndex(a).isValid() && window.ListIndex(b).isValid());
        // To the second: 23:59:55 for five seconds.
        QCOMPARE(window.ListIndex(a).data().toString(),
                 QString("Radio Lista_20260517_235955  23:59:55–00:00:00"));
        QVERIFY(
            !window.ListIndex(QDir(folder).filePath("Radio Lista_20260518_000500.wma")).isValid());
        QVERIFY(QFileInfo(brief).size() > 4096);
        QVERIFY(!window.ListIndex(brief).isValid());
        window.chkFecha->setChecked(true);
        window.dtFecha->setDate(QDate(2026, 5, 18));
        QVERIFY(!window.ListIndex(a).isValid());
        QVERIFY(window.ListIndex(b).isValid());
        window.chkFecha->setChecked(false);
        QVERIFY(window.ListIndex(a).isValid());
        // Every kind the decks record shows its span alike.
        for (const char *kind : {"mp3", "opus", "flac"}) {
            const QString other =
                QDir(folder).filePath(QString("Radio Lista_20260518_002000.") + kind);
            QVERIFY(EncodeRecording(other.toStdString(), tone, 44100, 1, 64000,
                                    first.addSecs(1205).toMSecsSinceEpoch()));
            QTRY_VERIFY(window.ListIndex(other).isValid());
            QCOMPARE(window.ListIndex(other).data().toString(),
                     QString("Radio Lista_20260518_002000  00:20:00–00:20:05"));
        }
        // The month folder itself is no recording: nothing but files in the list.
        for (int row = 0; row < window.Archivos->model()->rowCount(); ++row)
            QVERIFY(QFileInfo(window.Archivos->model()
                                  ->index(row, 0)
                                  .data(Qt::ToolTipRole)
                                  .toString()
                                  .section(u'\n', 0, 0)) // its seal's state on the next line
                        .isFile());
    }

    // The decks' stations are offered beside the folders: a station chosen lists its
    // recordings of one day, across its month folders, starting from the newest day; the day
    // can be changed on the calendar, and the months' folders never show as recordings.
    void stationsBesideTheFolders() {
        const QString may = Folder("rutaE/Radio Est/2026 05");
        const QString june = Folder("rutaE/Radio Est/2026 06");
        const auto tone = MakeTone(44100, 1, 3, 440, 0.3, 440, 0.3);
        const QDateTime last(QDate(2026, 5, 31), QTime(23, 0, 0));
        const QDateTime next(QDate(2026, 6, 1), QTime(9, 0, 0));
        QVERIFY(EncodeRecording(QDir(may).filePath("Radio Est_20260531_230000.wma").toStdString(),
                                tone, 44100, 1, 64000, last.toMSecsSinceEpoch()));
        QVERIFY(EncodeRecording(QDir(june).filePath("Radio Est_20260601_090000.wma").toStdString(),
                                tone, 44100, 1, 64000, next.toMSecsSinceEpoch()));
        TfrmPlayer window;
        window.SetStations({{"Radio Est", FDir.filePath("rutaE/Radio Est")},
                            {"Otra", FDir.filePath("rutaE/Otra")}});
        window.show();
        QVERIFY(window.lstEstaciones->isVisible());
        QCOMPARE(window.lstEstaciones->count(), 2);
        QCOMPARE(window.lstEstaciones->item(0)->text(), QString("Radio Est"));
        QVERIFY(!window.lstEstaciones->geometry().intersects(window.dlbDirectorios->geometry()));
        QVERIFY(!window.JvDriveCombo1->geometry().intersects(window.dlbDirectorios->geometry()));
        const QRect item = window.lstEstaciones->visualItemRect(window.lstEstaciones->item(0));
        QTest::mouseClick(window.lstEstaciones->viewport(), Qt::LeftButton, {}, item.center());
        QCOMPARE(window.StationFolder(), FDir.filePath("rutaE/Radio Est"));
        QVERIFY(window.chkFecha->isChecked());
        QCOMPARE(window.dtFecha->date(), QDate(2026, 6, 1));
        const QString juneFile = QDir(june).filePath("Radio Est_20260601_090000.wma");
        const QString mayFile = QDir(may).filePath("Radio Est_20260531_230000.wma");
        QCOMPARE(window.Archivos->model()->rowCount(), 1);
        QVERIFY(window.ListIndex(juneFile).isValid());
        // Another day, in another month folder of the same station.
        window.dtFecha->setDate(QDate(2026, 5, 31));
        QCOMPARE(window.Archivos->model()->rowCount(), 1);
        QVERIFY(window.ListIndex(mayFile).isValid());
        // Every day of the station: both months' files, and nothing else.
        window.chkFecha->setChecked(false);
        QCOMPARE(window.Archivos->model()->rowCount(), 2);
        // Selected and played straight from the station's list.
        window.Archivos->setCurrentIndex(window.ListIndex(mayFile));
        QCOMPARE(window.SelectedFile(), mayFile);
        if (qEnvironmentVariableIsSet("GUARDAVOZ_SHOTS"))
            window.grab().save(qEnvironmentVariable("GUARDAVOZ_SHOTS") + "/player-stations.png");
    }

    // Playing the recording under way, the clock goes on with the sound past what the file
    // held when it was opened; when the recorder changes files, the new one appears in the
    // list without opening the folder again, and playing goes on into it.
    void followsTheAir() {
        const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
        const QString folder = Folder(("Radio Aire/" + start.toString("yyyy MM")).toUtf8());
        const auto name = [&](const QDateTime &at) {
            return QDir(folder).filePath("Radio Aire_" + at.toString("yyyyMMdd_HHmmss") + ".wma");
        };
        const QString live = name(start);
        const QString next = name(start.addSecs(10));
        std::atomic<bool> stop{false};
        std::atomic<int> written{0};
        // The recorder: a second of tone every second, as a capture would hand it over; ten
        // seconds in the first file, four in the next, which begins where it ends.
        std::thread recorder([&] {
            const auto begun = std::chrono::steady_clock::now();
            const auto tone = MakeTone(44100, 1, 1, 440, 0.3, 440, 0.3);
            int second = 0;
            for (const auto &[path, seconds] : {std::pair{live, 10}, std::pair{next, 4}}) {
                const qint64 first = start.toMSecsSinceEpoch() + qint64(second) * 1000;
                auto encoder = TFileEncoder::Open(44100, 1, 64000, path.toStdString(), nullptr,
                                                  true, true, {}, first);
                if (!encoder)
                    return;
                const std::vector<std::int16_t> lead(size_t(encoder->FrameSamples()), 0);
                encoder->Write(lead.data(), DWORD(lead.size() * 2));
                for (int s = 0; s < seconds && !stop; ++s) {
                    std::this_thread::sleep_until(begun + std::chrono::seconds(second));
                    encoder->Write(tone.data(), DWORD(tone.size() * 2));
                    written = ++second;
                }
                encoder->SetSpan(first, std::int64_t(seconds) * 44100);
                encoder->Close();
            }
        });
        auto joinRecorder = qScopeGuard([&] {
            stop = true;
            recorder.join();
        });
        TfrmPlayer window;
        window.show();
        window.SetDirectory(folder);
        QTRY_VERIFY_WITH_TIMEOUT(window.ListIndex(live).isValid(), 10000);
        QVERIFY2(window.ListIndex(live).data().toString().endsWith("–…"),
                 qPrintable(window.ListIndex(live).data().toString()));
        QVERIFY(!window.ListIndex(next).isValid());
        window.Archivos->setCurrentIndex(window.ListIndex(live));
        window.PlayFile(live);
        const int heldAtOpen = written;
        QVERIFY(heldAtOpen < 9); // the first recording is still under way
        const auto clock = [&] {
            return QTime::fromString(window.lblHora->text().left(8), "HH:mm:ss");
        };
        // Past what the file held at opening (played from its start, once the player's own
        // buffer has filled), the clock still runs with the sound.
        QTRY_VERIFY_WITH_TIMEOUT(
            clock().isValid() && clock() >= start.time().addSecs(heldAtOpen + 1), 30000);
        // The next recording: in the list as soon as it holds audio, then heard.
        QTRY_VERIFY_WITH_TIMEOUT(window.ListIndex(next).isValid(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.Player->FileName() == next, 30000);
        QVERIFY(window.btnReproducir->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(clock() >= start.time().addSecs(11), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(window.SelectedFile(), next, 5000);
        // The first one, completed, states its span to the second.
        QTRY_VERIFY_WITH_TIMEOUT(window.ListIndex(live).data().toString().endsWith(
                                     start.addSecs(10).toString("HH:mm:ss")),
                                 5000);
        window.btnStopClick();
    }

    // A typed time means that second: the dialogs drop whatever milliseconds the moment they
    // opened at had, and a whole time typed over the field in one go is taken.
    void typedTimesAreExact() {
        TfrmExportar window(nullptr, FDir.filePath("Radio X"),
                            QDateTime(QDate(2026, 5, 12), QTime(21, 22, 59, 692)));
        QCOMPARE(window.edInicio->DateTime(), QDateTime(QDate(2026, 5, 12), QTime(21, 22, 59)));
        window.show();
        QLineEdit *text = window.edInicio->Text();
        text->setFocus();
        text->selectAll();
        QTest::keyClicks(text, "2026-05-12 21:23:00");
        QCOMPARE(window.edInicio->DateTime(), QDateTime(QDate(2026, 5, 12), QTime(21, 23, 0)));
        QCOMPARE(window.edInicio->DateTime().time().msec(), 0);
        window.edSegundos->setValue(300);
        QVERIFY(window.OutputPath().endsWith("Radio X_20260512_212300_300s.wav"));
        QVERIFY(window.btnCarpeta->isVisible());
        // Something that is no time is said, and nothing starts.
        text->selectAll();
        QTest::keyClicks(text, "2026-13-40 99:99:99");
        QVERIFY(!window.edInicio->DateTime().isValid());
        window.btnExportarClick();
        QVERIFY(!window.Running());
        QCOMPARE(window.StatusText(), QString("La fecha y hora de inicio no son válidas."));
        if (qEnvironmentVariableIsSet("GUARDAVOZ_SHOTS")) {
            window.edCarpeta->setText("/home/operador/Exportaciones");
            window.edInicio->setDateTime(QDateTime(QDate(2026, 5, 12), QTime(21, 23, 0)));
            window.txtEstado->setPlainText(
                "Exportado /home/operador/Exportaciones/Radio X_20260512_212300_300s.wav. Partes "
                "sin grabación, rellenas con silencio:\n2026-05-12 21:25:00,000 a 21:26:00,000 "
                "(60,000 s)");
            window.grab().save(qEnvironmentVariable("GUARDAVOZ_SHOTS") + "/export-dialog.png");
        }
        // A long result wraps in the window: nothing of it is cut off.
        window.txtEstado->setPlainText("Exportado " + QString(300, u'x') + ".wav.");
        QVERIFY(window.txtEstado->document()->size().width() <=
                window.txtEstado->viewport()->width() + 1);
    }

    // "Exportar…" opens where the player is: the moment heard, to the second.
    void exportOpensWhereThePlayerIs() {
        const QString folder = Folder("Radio Donde/2026 05");
        const QDateTime first(QDate(2026, 5, 17), QTime(10, 0, 0, 250));
        QVERIFY(
            EncodeRecording(QDir(folder).filePath("Radio Donde_20260517_100000.wma").toStdString(),
                            MakeTone(44100, 1, 30, 440, 0.3, 440, 0.3), 44100, 1, 64000,
                            first.toMSecsSinceEpoch()));
        TfrmPlayer window;
        window.show();
        window.SetDirectory(folder);
        QVERIFY(window.GoTo(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 20))));
        window.btnPausaClick();
        const QDateTime offered = window.StartOffered();
        QCOMPARE(offered.time().msec(), 0);
        QVERIFY2(std::abs(offered.secsTo(QDateTime(QDate(2026, 5, 17), QTime(10, 0, 20)))) <= 1,
                 qPrintable(offered.toString(Qt::ISODateWithMs)));
        window.btnStopClick();
        QVERIFY(window.StartOffered().secsTo(QDateTime::currentDateTime().addSecs(-3600)) <= 1);
    }

    // "Exportar…" hands over a range off the user-interface thread, shows its progress and can
    // be cancelled, leaving nothing behind.
    void exportWindow() {
        const QString folder = Folder("Radio Exp/2026 05");
        const QDateTime first(QDate(2026, 5, 17), QTime(10, 0, 0));
        QVERIFY(
            EncodeRecording(QDir(folder).filePath("Radio Exp_20260517_100000.wma").toStdString(),
                            MakeTone(44100, 1, 60, 440, 0.3, 440, 0.3), 44100, 1, 64000,
                            first.toMSecsSinceEpoch()));
        const QString out = Folder("salida");
        TfrmExportar window(nullptr, FDir.filePath("Radio Exp"), first.addSecs(10));
        window.show();
        window.edCarpeta->setText(out);
        window.edSegundos->setValue(20);
        QTest::mouseClick(window.btnExportar, Qt::LeftButton);
        QTRY_VERIFY(!window.Running() && window.btnExportar->isEnabled());
        QVERIFY2(window.Result().Ok, qPrintable(window.StatusText()));
        const QString file = QDir(out).filePath("Radio Exp_20260517_100010_20s.wav");
        QVERIFY2(window.StatusText().startsWith("Exportado " + file),
                 qPrintable(window.StatusText()));
        QCOMPARE(ReadWav(file.toStdString()).size(), size_t(20 * 44100));
        QCOMPARE(window.pbProgreso->value(), 1000);
        // An hour, of which the recordings hold one minute: cancelled at once.
        window.edSegundos->setValue(3600);
        QTest::mouseClick(window.btnExportar, Qt::LeftButton);
        QTest::mouseClick(window.btnCancelar, Qt::LeftButton);
        QTRY_VERIFY(!window.Running() && window.btnExportar->isEnabled());
        QVERIFY(!window.Result().Ok);
        QCOMPARE(window.StatusText(), QString("Exportación cancelada."));
        QVERIFY(!QFile::exists(QDir(out).filePath("Radio Exp_20260517_100010_3600s.wav")));
    }

    // A station's name is never cut short without a sign: it fits at a smaller size where it
    // can, and a longer one ends in "…" with the whole name in its tip and the window's title.
    void stationNamesShowWhole_data() {
        QTest::addColumn<QString>("station");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << "XEW" << true;
        QTest::newRow("longer, smaller") << "Radio Norte FM" << true;
        QTest::newRow("too long") << "Radio Internacional del Noroeste de México" << false;
    }
    void stationNamesShowWhole() {
        QFETCH(QString, station);
        QFETCH(bool, whole);
        const QString folder = Folder("nombres");
        const QString name = station + "_20120417_144451.wma";
        QVERIFY(EncodeWma(QDir(folder).filePath(name).toStdString(),
                          MakeTone(44100, 2, 2, 1000, 0.5, 440, 0.25), 44100, 2, 128000));
        TfrmPlayer window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(Select(window, folder, name));
        QTest::mouseClick(window.btnReproducir, Qt::LeftButton);
        QLabel *label = window.lblEstacion;
        QCOMPARE(label->text() == station, whole);
        if (!whole)
            QVERIFY(label->text().endsWith("…"));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        QVERIFY(label->font().pointSizeF() >= 6);
        QCOMPARE(label->toolTip(), station);
        QCOMPARE(window.windowTitle(), "Reproductor - " + station);
        QTest::mouseClick(window.btnStop, Qt::LeftButton);
    }

    // End to end: the recording plays into the output; what comes out of it is the file's
    // tone and level, and the labels show station, date and the time on air.
    void playsARecording() {
        const QString folder = Folder("Radio Uno/2012 04");
        const QString name = QStringLiteral("Radio Uno_20120417_144451.wma");
        QVERIFY(EncodeWma(QDir(folder).filePath(name).toStdString(),
                          MakeTone(44100, 2, 80, 1000, 0.5, 440, 0.25), 44100, 2, 128000));
        TMonitorRecorder monitor(QStringLiteral("gv_c.monitor"));
        QVERIFY(monitor.Ok());
        QTRY_VERIFY_WITH_TIMEOUT(monitor.Frames() > 0, 5000);

        TfrmPlayer window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.VULeft->Level(), DbfsMeterFloor); // empty
        // The decks' scale (the same function makes both).
        for (const TOrvLevel *meter : {window.VULeft, window.VURight})
            QVERIFY(meter->MinValue() == DbfsMeterFloor && meter->MaxValue() == 0 &&
                    meter->HiLevelPercent() == 20 && meter->MidLevelPercent() == 20 &&
                    meter->ScaleStep() == 10);
        QVERIFY(Select(window, folder, name));
        QTest::mouseClick(window.btnReproducir, Qt::LeftButton);
        QVERIFY(window.btnReproducir->isChecked());
        QVERIFY(!window.btnPausa->isChecked());
        QVERIFY(window.Player->IsPlaying());
        QCOMPARE(window.lblEstacion->text(), QStringLiteral("Radio Uno"));
        QCOMPARE(window.lblFecha->text(), QStringLiteral("2012/04/17"));
        QVERIFY(window.slPosicion->isEnabled());
        QCOMPARE(window.slPosicion->maximum(), 80);
        QTRY_COMPARE_WITH_TIMEOUT(window.lblHora->text(), QStringLiteral("14:44:51"), 2000);

        // A click on the bar: 129 of 138 pixels of 80 s is 74.8 s, rounded 75.
        QTest::mouseClick(window.slPosicion, Qt::LeftButton, {}, QPoint(129, 16));
        QCOMPARE(window.slPosicion->value(), 75);
        QVERIFY(window.Player->GetPosition() >= 75.0);
        QTRY_COMPARE_WITH_TIMEOUT(window.lblHora->text(), QStringLiteral("14:46:06"), 2000);
        // In dBFS, on the scale the decks' meters have.
        QTRY_VERIFY_WITH_TIMEOUT(window.VULeft->Level() > -10 && window.VURight->Level() > -20,
                                 2000);
        QCOMPARE(window.VULeft->Level(), qint16(LevelToDB(16384) - 90));
        QCOMPARE(window.VURight->Level(), qint16(LevelToDB(8192) - 90));

        const size_t from = monitor.Frames();
        QTest::qWait(1000);
        const auto left = monitor.Channel(0, from);
        const auto right = monitor.Channel(1, from);
        QVERIFY(left.size() > 30000);
        QVERIFY2(std::abs(Db(ToneAmplitude(left, 44100, 1000, 0.1)) - Db(0.5)) < 1.0,
                 qPrintable(QString::number(Db(ToneAmplitude(left, 44100, 1000, 0.1)))));
        QVERIFY(std::abs(Db(ToneAmplitude(right, 44100, 440, 0.1)) - Db(0.25)) < 1.0);
        QVERIFY(Db(ToneAmplitude(left, 44100, 440, 0.1)) < -40);

        // Pause: the buttons swap, the meters drop, the sound stops.
        QTest::mouseClick(window.btnPausa, Qt::LeftButton);
        QVERIFY(window.btnPausa->isChecked());
        QVERIFY(!window.btnReproducir->isChecked());
        QVERIFY(!window.Player->IsPlaying());
        QCOMPARE(window.VULeft->Level(), DbfsMeterFloor);
        QTest::qWait(400);
        const size_t paused = monitor.Frames();
        QTest::qWait(400);
        QVERIFY(Db(ToneAmplitude(monitor.Channel(0, paused), 44100, 1000, 0.0)) < -40);
        QTest::mouseClick(window.btnPausa, Qt::LeftButton);
        QVERIFY(window.Player->IsPlaying());
        QVERIFY(window.btnReproducir->isChecked());

        // Stop resets the display; the bar keeps its range.
        QTest::mouseClick(window.btnStop, Qt::LeftButton);
        QVERIFY(!window.Player->IsPlaying());
        QVERIFY(window.lblEstacion->text().isEmpty());
        QVERIFY(window.lblFecha->text().isEmpty());
        QVERIFY(window.lblHora->text().isEmpty());
        QCOMPARE(window.slPosicion->value(), 0);
        QCOMPARE(window.slPosicion->maximum(), 80);
        QCOMPARE(window.VULeft->Level(), DbfsMeterFloor);
        QVERIFY(!window.btnReproducir->isChecked());
    }

    // The operator's listening never goes into the archive: an output whose monitor a deck
    // records is refused, whether chosen by name or as the server's default, and nothing plays;
    // another output, chosen by its name, plays the recording.
    void aRecordedOutputIsRefused() {
        const QString folder = Folder("Radio Dos/2012 04");
        const QString name = QStringLiteral("Radio Dos_20120417_144451.wma");
        QVERIFY(EncodeWma(QDir(folder).filePath(name).toStdString(),
                          MakeTone(44100, 2, 10, 1000, 0.5, 1000, 0.5), 44100, 2, 128000));
        const QString standard = QString::fromStdString(DefaultOutputName());
        QVERIFY(!standard.isEmpty());
        const QString other = standard == "gv_b" ? "gv_a" : "gv_b";
        TfrmPlayer window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.cmbSalida->findData(other) > 0);
        QVERIFY(window.cmbSalida->itemText(window.cmbSalida->findData(other))
                    .endsWith("(" + other + ")"));
        window.SetRecordedOutputs({{standard, 1}, {"gv_other", 3}});
        QVERIFY(Select(window, folder, name));
        FDismisser.Texts.clear();
        QTest::mouseClick(window.btnReproducir, Qt::LeftButton);
        QCOMPARE(FDismisser.Texts, QStringList{"Esa salida la graba la cabina 1: elija otra"});
        QVERIFY(!window.Player->IsPlaying());
        QVERIFY(!window.btnReproducir->isChecked());
        window.SetOutput(standard);
        FDismisser.Texts.clear();
        QTest::mouseClick(window.btnReproducir, Qt::LeftButton);
        QCOMPARE(FDismisser.Texts, QStringList{"Esa salida la graba la cabina 1: elija otra"});

        TMonitorRecorder monitor(other + ".monitor");
        QVERIFY(monitor.Ok());
        QTRY_VERIFY_WITH_TIMEOUT(monitor.Frames() > 0, 5000);
        window.SetOutput(other);
        QCOMPARE(window.Output(), other);
        FDismisser.Texts.clear();
        QTest::mouseClick(window.btnReproducir, Qt::LeftButton);
        QVERIFY(FDismisser.Texts.isEmpty());
        QVERIFY(window.Player->IsPlaying());
        const size_t from = monitor.Frames();
        QTest::qWait(1000);
        const auto heard = monitor.Channel(0, from);
        QVERIFY(heard.size() > 30000);
        QVERIFY2(std::abs(Db(ToneAmplitude(heard, 44100, 1000, 0.2)) - Db(0.5)) < 1.0,
                 qPrintable(QString::number(Db(ToneAmplitude(heard, 44100, 1000, 0.2)))));
        window.btnStopClick();
    }

    // A recording that ends by itself resets the window as the stop button does; one that is
    // too short for a second disables the bar; a name that is no recording's plays with empty
    // labels and no error.
    void endsShortsAndOtherNames() {
        const QString folder = Folder("varios");
        QVERIFY(EncodeWma(QDir(folder).filePath("XEW_20120417_100000.wma").toStdString(),
                          MakeTone(44100, 2, 1.2, 1000, 0.5, 1000, 0.5), 44100, 2, 128000));
        QVERIFY(EncodeWma(QDir(folder).filePath("Corto.wma").toStdString(),
                          MakeTone(44100, 2, 0.3, 1000, 0.5, 1000, 0.5), 44100, 2, 128000));
        QVERIFY(EncodeWma(QDir(folder).filePath("Cortinilla - Estacion.wma").toStdString(),
                          MakeTone(44100, 2, 1.2, 1000, 0.5, 1000, 0.5), 44100, 2, 128000));
        TfrmPlayer window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(Select(window, folder, "XEW_20120417_100000.wma"));
        QSignalSpy stop(window.Player, &TOrvDXPlayer::OnStop);
        window.btnReproducirClick();
        QCOMPARE(window.lblEstacion->text(), QStringLiteral("XEW"));
        QTRY_COMPARE_WITH_TIMEOUT(stop.count(), 1, 4000);
        QVERIFY(window.lblEstacion->text().isEmpty());
        QVERIFY(window.lblHora->text().isEmpty());
        QVERIFY(!window.btnReproducir->isChecked());
        QCOMPARE(window.VULeft->Level(), DbfsMeterFloor);
        QCOMPARE(window.slPosicion->value(), 0);

        QVERIFY(Select(window, folder, "Corto.wma"));
        window.btnReproducirClick();
        QVERIFY(window.Player->GetLength() < 0.5);
        QVERIFY(!window.slPosicion->isEnabled());

        QVERIFY(Select(window, folder, "Cortinilla - Estacion.wma"));
        window.btnReproducirClick();
        QVERIFY(window.Player->IsPlaying());
        QVERIFY(window.lblEstacion->text().isEmpty());
        QVERIFY(window.lblFecha->text().isEmpty());
        QTest::qWait(200);
        QVERIFY(window.lblHora->text().isEmpty());
        QVERIFY(window.slPosicion->isEnabled());
        window.btnStopClick();
    }

    // The bar's whole width is the scale: its middle is the middle of the recording.
    void clickAtTheMiddle() {
        const QString folder = Folder("largo");
        QVERIFY(EncodeWma(QDir(folder).filePath("XEW_20120417_100000.wma").toStdString(),
                          MakeTone(8000, 1, 120, 440, 0.5, 440, 0.5), 8000, 1, 32000));
        TfrmPlayer window;
        window.show();
        QVERIFY(Select(window, folder, "XEW_20120417_100000.wma"));
        window.btnReproducirClick();
        window.slPosicionMouseDown(window.slPosicion->width() / 2);
        QCOMPARE(window.slPosicion->value(), 60);
        // Playing on meanwhile: what is heard is at most a few hundredths of a second on.
        QVERIFY(std::abs(window.Player->GetPosition() - 60.0) < 0.1);
        QVERIFY(!window.Seeking());
        // Dragging follows the thumb.
        window.slPosicion->setValue(90);
        window.slPosicionMouseMove(true);
        QVERIFY(std::abs(window.Player->GetPosition() - 90.0) < 0.1);
        window.slPosicion->setValue(30);
        window.slPosicionMouseMove(false); // no button held: nothing
        QVERIFY(std::abs(window.Player->GetPosition() - 90.0) < 0.5);
        window.close();
        QVERIFY(!window.Player->IsPlaying());
        // A window destroyed while it plays stops the player first.
        {
            TfrmPlayer other;
            other.show();
            QVERIFY(Select(other, folder, "XEW_20120417_100000.wma"));
            other.btnReproducirClick();
            QVERIFY(other.Player->IsPlaying());
        }
    }

    // Pressing pause with nothing loaded flips both buttons; play with nothing selected does
    // nothing.
    void buttonsWithNothingLoaded() {
        TfrmPlayer window;
        window.show();
        window.SetDirectory(Folder("vacio"));
        QTest::mouseClick(window.btnReproducir, Qt::LeftButton);
        QVERIFY(!window.btnReproducir->isChecked());
        QCOMPARE(window.Player->Stream(), 0u);
        QTest::mouseClick(window.btnPausa, Qt::LeftButton);
        QVERIFY(window.btnPausa->isChecked());
        QVERIFY(window.btnReproducir->isChecked());
        QTest::mouseClick(window.btnPausa, Qt::LeftButton);
        QVERIFY(!window.btnPausa->isChecked());
        QVERIFY(!window.btnReproducir->isChecked());
    }

    // Files made by others all play; files that are no audio, or cut, or deleted while they
    // play, never hang the window.
    void otherAndBadFiles() {
        const QString folder = Folder("malos");
        for (const QString &name : QDir(RealFiles).entryList({"*.wma"}))
            QVERIFY(QFile::copy(RealFiles + "/" + name, QDir(folder).filePath(name)));
        QFile empty(QDir(folder).filePath("vacio.wma"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFile text(QDir(folder).filePath("texto.wma"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Esto no es audio.\n");
        text.close();
        QFile junk(QDir(folder).filePath("basura.wma"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray("Esto tampoco es audio.\n").repeated(400));
        junk.close();
        const QString whole = QDir(folder).filePath("XEW_20120417_100000.wma");
        QVERIFY(EncodeWma(whole.toStdString(), MakeTone(44100, 2, 6, 1000, 0.5, 1000, 0.5), 44100,
                          2, 128000));
        QFile source(whole);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QFile cut(QDir(folder).filePath("XEW_20120417_110000.wma"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(source.readAll().left(int(source.size() / 2)));
        cut.close();

        TfrmPlayer window;
        window.show();
        QSignalSpy stop(window.Player, &TOrvDXPlayer::OnStop);
        for (const QString &name : QDir(RealFiles).entryList({"*.wma"})) {
            QVERIFY(Select(window, folder, name));
            window.btnReproducirClick();
            QVERIFY2(window.Player->Error().isEmpty(), qPrintable(name));
            // The last half second of each, to the end.
            window.Player->SetPosition(std::max(0.0, window.Player->GetLength() - 0.5));
            const qsizetype stops = stop.count();
            QTRY_COMPARE_WITH_TIMEOUT(stop.count(), stops + 1, 4000);
        }
        // Too small to hold any audio: left out of the list.
        QVERIFY(!window.ListIndex(QDir(folder).filePath("vacio.wma")).isValid());
        QVERIFY(!window.ListIndex(QDir(folder).filePath("texto.wma")).isValid());
        for (const char *name : {"basura.wma"}) {
            QVERIFY(Select(window, folder, name));
            window.btnReproducirClick();
            QVERIFY2(window.Player->Error().startsWith("No se puede leer el archivo basura.wma"),
                     qPrintable(window.Player->Error()));
            QVERIFY(!window.slPosicion->isEnabled());
            QVERIFY(!window.Player->IsPlaying());
        }
        // Cut in half: it plays what it holds, to its end.
        QVERIFY(Select(window, folder, "XEW_20120417_110000.wma"));
        window.btnReproducirClick();
        QVERIFY(window.Player->Error().isEmpty());
        window.Player->SetPosition(2.0);
        qsizetype stops = stop.count();
        QTRY_COMPARE_WITH_TIMEOUT(stop.count(), stops + 1, 6000);
        // Deleted while it plays: it plays on from what was opened, then stops.
        QVERIFY(Select(window, folder, "XEW_20120417_100000.wma"));
        window.btnReproducirClick();
        QVERIFY(QFile::remove(whole));
        window.Player->SetPosition(5.0);
        stops = stop.count();
        QTRY_COMPARE_WITH_TIMEOUT(stop.count(), stops + 1, 4000);
    }

    // The folder shown: a folder set is shown with its files; a folder that is gone opens at
    // its nearest parent.
    void folders() {
        const QString folder = Folder("arbol/XEW/2012 04");
        TfrmPlayer window;
        window.SetDirectory(folder);
        QCOMPARE(window.Directory(), folder);
        window.SetDirectory(folder + "/no existe/tampoco");
        QCOMPARE(window.Directory(), folder);
        QVERIFY(window.JvDriveCombo1->count() >= 1);
        QCOMPARE(window.windowTitle(), QStringLiteral("Reproductor"));
        QCOMPARE(window.size(), QSize(607, 501));
    }
};

QTEST_MAIN(TestPlayerWindow)
#include "tst_playerwindow.moc"
