#include "FormatSettings.h"
#include "OrvAudioProgress.h"
#include "OrvDXPlayer.h"
#include "ProgramLog.h"

#include "AudioTestUtil.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

// Records every caption drawn; can be told to fail on one text.
class TRecordingProgress : public TOrvAudioProgress {
public:
    struct TCaption {
        int X, Y;
        QString Text;
    };
    QList<TCaption> Captions;
    QString FailOn;

protected:
    void TextOut(QPainter &p, int x, int y, const QString &text) override {
        if (!FailOn.isEmpty() && text == FailOn)
            throw std::runtime_error("fallo de prueba");
        Captions << TCaption{x, y, text};
        TOrvAudioProgress::TextOut(p, x, y, text);
    }
};

QImage Render(TOrvAudioProgress &display) {
    QImage image(display.size(), QImage::Format_RGB32);
    image.fill(QColor(1, 2, 3));
    QPainter painter(&image);
    display.Paint(painter);
    return image;
}

QColor At(const QImage &image, int x, int y) {
    return image.pixelColor(x, y);
}

} // namespace

class TestAudioProgress : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    QWidget FWindow;

private slots:
    void initTestCase() {
        InitFormatSettings();
        QVERIFY(FDir.isValid());
    }

    // The played part, the cue zone and the fade ramp where the geometry puts them.
    void zonesAndLines() {
        TOrvAudioProgress display;
        display.resize(400, 30);
        QCOMPARE(display.ProgressWidth(), 372);
        display.SetDuration(100);
        display.SetPosition(50);
        QCOMPARE(display.ProgressEdge(), 186);
        QImage image = Render(display);
        QCOMPARE(At(image, 185, 15), display.ProgressColor());
        QCOMPARE(At(image, 186, 15), display.Color());
        QCOMPARE(At(image, 2, 2), display.ProgressColor());

        display.SetPosition(0);
        display.SetDuration(200);
        display.SetCue(20);
        QCOMPARE(display.CueStartX(), 331);
        display.SetCueColor(QColor(0, 0, 128));
        display.SetPaintFadeTime(false);
        image = Render(display);
        QCOMPARE(At(image, 330, 15), display.Color());
        QCOMPARE(At(image, 331, 15), QColor(0, 0, 128));
        QCOMPARE(At(image, 369, 15), QColor(0, 0, 128));
        // The fade ramp: from the cue zone's start at the top to one fade length later.
        display.SetPaintFadeTime(true);
        image = Render(display);
        QCOMPARE(At(image, 331, 4), display.FadeColor());
        QCOMPARE(At(image, 339, 26), display.FadeColor());
        // The frame covers the outer two pixels.
        QCOMPARE(At(image, 0, 15), QColor(128, 128, 128));
        QCOMPARE(At(image, 1, 15), QColor(64, 64, 64));
        QCOMPARE(At(image, 371, 15), QColor(255, 255, 255));
        // An intro zone from the left end.
        display.SetIntro(50);
        display.SetIntroColor(QColor(0, 128, 0));
        image = Render(display);
        QCOMPARE(At(image, 2, 15), QColor(0, 128, 0));
        QCOMPARE(At(image, 93, 15), QColor(0, 128, 0));
        QCOMPARE(At(image, 94, 15), display.Color());
        // Nothing of a bar with no duration: the zones collapse.
        display.SetDuration(0);
        QCOMPARE(display.PositionToX(50), 0);
        QCOMPARE(display.CueStartX(), 370);
    }

    void cueCaptionAndTimeTexts() {
        TRecordingProgress display;
        display.resize(400, 60);
        display.SetCue(75.5);
        QCOMPARE(display.CueCaption(), QStringLiteral("01:15.50"));

        auto texts = [&] {
            display.Captions.clear();
            Render(display);
            QStringList all;
            for (const auto &c : display.Captions)
                all << c.Text;
            return all;
        };
        display.SetCue(0);
        display.SetDuration(180);
        display.SetPosition(60);
        QVERIFY(texts().contains(QStringLiteral("00:02:00.0")));
        display.SetTimeleftStyle(TOrvAudioProgress::tsShowPlayed);
        display.SetTimeleftOffset(10.0 / 24);
        QVERIFY(texts().contains(QStringLiteral("10:01:00.0")));
        display.SetTimeleftStyle(TOrvAudioProgress::tsShowRemaining);
        display.SetPosition(180);
        for (const QString &text : texts())
            QVERIFY2(!text.contains(':'), qPrintable(text)); // no time text at t = 0
        // The intro time left at the left end; the cue text at the right end of the time row.
        display.SetIntro(90);
        display.SetPosition(30);
        display.SetVisibleElements(display.VisibleElements() |
                                   TOrvAudioProgress::Element(TOrvAudioProgress::veCueTime));
        display.SetCue(12.25);
        texts();
        QMap<QString, TRecordingProgress::TCaption> by;
        for (const auto &c : display.Captions)
            by.insert(c.Text, c);
        QVERIFY(by.contains("01:00.0"));
        QCOMPARE(by["01:00.0"].X, 4);
        QVERIFY(by.contains("00:12.25"));
        QCOMPARE(by["00:12.25"].X,
                 display.ProgressWidth() - 4 - display.fontMetrics().horizontalAdvance("00:12.25"));
        QCOMPARE(by["00:12.25"].Y, by["01:00.0"].Y);
    }

    // Caption rows: asSingle joins performer and title; asMulti with no title puts the time
    // on row 2; a caption too wide is cut but stays placed as if whole.
    void captionRows() {
        TRecordingProgress display;
        display.resize(300, 60);
        display.SetDuration(100);
        display.SetPosition(10);
        display.SetPerformer(QStringLiteral("Intérprete"));
        display.Style = TOrvAudioProgress::asSingle;
        display.Captions.clear();
        Render(display);
        QCOMPARE(display.Captions[0].Text, QStringLiteral("Intérprete"));
        display.SetTitle(QStringLiteral("Título"));
        display.Captions.clear();
        Render(display);
        QCOMPARE(display.Captions[0].Text, QStringLiteral("Intérprete - Título"));

        display.Style = TOrvAudioProgress::asMulti;
        display.SetTitle(QString());
        display.Captions.clear();
        Render(display);
        QCOMPARE(display.RowCount(), 2);
        QCOMPARE(display.Captions.size(), 2);
        QCOMPARE(display.Captions[1].Y, display.CaptionTop(2)); // the time on row 2
        const int F = QFontInfo(display.font()).pixelSize();
        QCOMPARE(display.CaptionTop(2) - display.CaptionTop(1), F + 2);
        QCOMPARE(display.CaptionTop(1), (60 - (2 * F + 2)) / 2);

        const QString wide(200, QChar('W'));
        display.SetPerformer(wide);
        display.Captions.clear();
        Render(display);
        const QString drawn = display.Captions[0].Text;
        QVERIFY(drawn.size() < wide.size() && wide.startsWith(drawn));
        QVERIFY(display.fontMetrics().horizontalAdvance(drawn) <= display.ProgressWidth() - 3);
        QCOMPARE(display.Captions[0].X, 3); // centred as if whole: at least 3
        // A bar narrower than nothing: the shortening ends on an empty text.
        display.resize(20, 60);
        QCOMPARE(display.FitCaption(wide), QString());
    }

    // A failing cue caption leaves its lines in the program's log and the failure goes on.
    void failedCueCaptionIsLogged() {
        const QString log = FDir.filePath("guardavoz.log");
        SetProgramLogFile(log);
        TRecordingProgress display;
        display.resize(300, 40);
        display.SetVisibleElements(TOrvAudioProgress::Element(TOrvAudioProgress::veCueTime));
        display.SetCue(75.5);
        display.FailOn = display.CueCaption();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Render(display));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        SetProgramLogFile(QString());
        QVERIFY(lines.size() >= 7);
        QCOMPARE(lines[1], QStringLiteral("fallo de prueba"));
        QCOMPARE(lines[2], QStringLiteral("textout(ProgressWidth - 4 - "
                                          "Canvas.TextWidth(FCueCaption),lCaptionTop(lTimeRow),"
                                          "FCueCaption);"));
        QCOMPARE(lines[3], QStringLiteral("ProgressWidth: 272"));
        QCOMPARE(lines[4], QStringLiteral("FCueCaption: 01:15.50"));
        QCOMPARE(lines[5], QStringLiteral("lTimeRow: 2"));
        QCOMPARE(lines[6], QStringLiteral("------------------------"));
    }

    // The waveform: pair p at x = (ProgressWidth x p) div (n div 2); one entry draws nothing.
    void waveform() {
        TOrvAudioProgress display;
        display.resize(400, 60);
        display.SetShowWave(true);
        display.SetPaintFadeTime(false);
        display.SetWaveColor(QColor(0, 0, 200));
        TIntegerList list;
        for (int p = 0; p < 500; ++p) {
            list.Add(p == 100 ? 32767 : 0);
            list.Add(p == 100 ? -32767 : 0);
        }
        display.SetWaveSamples(&list);
        QCOMPARE(display.WaveSamples().Count(), 1000);
        const QImage image = Render(display);
        const int x = 372 * 100 / 500; // 74
        QCOMPARE(At(image, x, 30 + 15), QColor(0, 0, 200));
        QCOMPARE(At(image, x, 30 - 15), QColor(0, 0, 200));
        QCOMPARE(At(image, x - 3, 30 - 15), display.Color());
        QCOMPARE(At(image, 200, 32), QColor(0, 0, 200)); // the centre line, 2 below the middle

        TIntegerList one;
        one.Add(30000);
        display.SetWaveSamples(&one);
        display.SetWaveSamples(nullptr); // no list: nothing changes
        QCOMPARE(display.WaveSamples().Count(), 1);
        const QImage none = Render(display);
        for (int y = 2; y < 58; ++y)
            for (int px = 2; px < 370; ++px)
                QVERIFY(At(none, px, y) != QColor(0, 0, 200));
        // Adding to the display's own list asks for a repaint; copying into it does not tell.
        int changes = 0;
        TIntegerList own;
        own.SetOnChange([&](TIntegerList *) { ++changes; });
        own.Add(1);
        own.Assign(list);
        own.Clear();
        QCOMPARE(changes, 1);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, own.Items(0));
    }

    // Level bars, 40 pixels high, defaults: high 25 %, middle 10 %, range 0..90.
    void levelBars_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("lowFrom");  // first lit row of the low zone (39: none)
        QTest::addColumn<bool>("midLit");  // rows 11..13
        QTest::addColumn<bool>("highLit"); // rows 1..10
        QTest::newRow("0") << 0 << 0 << 39 << false << false;
        QTest::newRow("45") << 45 << 45 << 22 << false << false;
        QTest::newRow("70") << 70 << 70 << 14 << true << false;
        QTest::newRow("90") << 90 << 90 << 14 << true << true;
        QTest::newRow("120 clamped") << 120 << 90 << 14 << true << true;
        QTest::newRow("-5 clamped") << -5 << 0 << 39 << false << false;
    }
    void levelBars() {
        QFETCH(int, level);
        QFETCH(int, stored);
        QFETCH(int, lowFrom);
        QFETCH(bool, midLit);
        QFETCH(bool, highLit);
        TOrvAudioProgress display;
        display.resize(300, 40);
        display.SetLevelBackgroundColor(QColor(10, 20, 30));
        display.SetLeftLevel(qint16(level));
        QCOMPARE(int(display.LeftLevel()), stored);
        const QImage image = Render(display);
        const int x = 278; // inside the left bar, 274..283
        QCOMPARE(At(image, 273, 20), QColor(10, 20, 30));
        QCOMPARE(At(image, 274, 20), QColor(Qt::black));
        QCOMPARE(At(image, 283, 20), QColor(Qt::black));
        QCOMPARE(At(image, 284, 20), QColor(10, 20, 30));
        QCOMPARE(At(image, 286, 0), QColor(Qt::black)); // the right bar, 286..295
        QCOMPARE(At(image, 295, 39), QColor(Qt::black));
        for (int y = 14; y <= 38; ++y)
            QCOMPARE(At(image, x, y),
                     y >= lowFrom ? display.LowLevelColor() : display.DimLowColor());
        for (int y = 11; y <= 13; ++y)
            QCOMPARE(At(image, x, y), midLit ? display.MidLevelColor() : display.DimMidColor());
        for (int y = 1; y <= 10; ++y)
            QCOMPARE(At(image, x, y), highLit ? display.HiLevelColor() : display.DimHiColor());
        // The right bar at 0: dim throughout.
        QCOMPARE(At(image, 290, 30), display.DimLowColor());
    }

    void levelBarEdges() {
        TOrvAudioProgress display;
        display.resize(300, 40);
        // Range 0: every level is that value, and every zone is lit.
        display.SetMaxLevelValue(0);
        display.SetLeftLevel(50);
        QCOMPARE(display.LeftLevel(), qint16(0));
        QImage image = Render(display);
        QCOMPARE(At(image, 278, 5), display.HiLevelColor());
        QCOMPARE(At(image, 278, 30), display.LowLevelColor());
        display.SetMaxLevelValue(90);

        // Hidden: the bar area takes the whole width, nothing of the levels is drawn.
        display.SetShowAudioLevel(false);
        QCOMPARE(display.ProgressWidth(), 300);
        image = Render(display);
        QCOMPARE(At(image, 278, 20), display.Color());
        // A colour written while hidden keeps the old dim colour until the next write shown.
        display.SetHiLevelColor(QColor(0, 0, 255));
        display.SetShowAudioLevel(true);
        QCOMPARE(display.DimHiColor(), QColor(127, 0, 0));
        display.SetLeftLevel(90);
        image = Render(display);
        QCOMPARE(At(image, 278, 5), QColor(0, 0, 255));
        display.SetLeftLevel(0);
        image = Render(display);
        QCOMPARE(At(image, 278, 5), QColor(127, 0, 0));
        display.SetHiLevelColor(QColor(0, 0, 254));
        QCOMPARE(display.DimHiColor(), QColor(0, 0, 127));
    }

    // Clicks: with the default Ctrl, a plain click moves nothing; Ctrl+click moves the player
    // to the clicked time; a handler can stop it; the right button goes half a second before
    // the cue zone; a bar with no width moves nothing.
    void clicksMoveThePlayer() {
        const QString file = FDir.filePath("cuatro minutos.wav");
        QVERIFY(WriteWav(file.toStdString(), std::vector<std::int16_t>(240 * 8000, 0), 8000, 1));
        TOrvDXPlayer player(&FWindow);
        player.SetAutoCue(false);
        player.LoadFile(file);
        QVERIFY(player.Stream());
        QCOMPARE(player.GetLength(), 240.0);
        TOrvAudioProgress display(&FWindow);
        display.resize(400, 30);
        player.SetAudioProgress(&display);
        QCOMPARE(display.Player(), &player);
        QCOMPARE(display.Duration(), 0.0); // linked while stopped: filled at the next update
        player.SetIntroSecs(0);
        QCOMPARE(display.Duration(), 240.0);

        QTest::mouseClick(&display, Qt::LeftButton, {}, QPoint(92, 10));
        QCOMPARE(player.GetPosition(), 0.0);
        QTest::mouseClick(&display, Qt::LeftButton, Qt::ControlModifier, QPoint(92, 10));
        QVERIFY(std::abs(player.GetPosition() - 92 * 240.0 / 368) < 0.001);

        bool asked = false;
        display.OnClickToPosition = [&](TOrvAudioProgress *, double current, double target,
                                        double duration, Qt::MouseButton button, bool &handled) {
            asked = true;
            QCOMPARE(duration, 240.0);
            QCOMPARE(button, Qt::LeftButton);
            Q_UNUSED(current);
            Q_UNUSED(target);
            handled = true;
        };
        QTest::mouseClick(&display, Qt::LeftButton, Qt::ControlModifier, QPoint(200, 10));
        QVERIFY(asked);
        QVERIFY(std::abs(player.GetPosition() - 92 * 240.0 / 368) < 0.001);
        display.OnClickToPosition = nullptr;

        player.SetCueSecs(12);
        QTest::mouseClick(&display, Qt::RightButton, Qt::ControlModifier, QPoint(10, 10));
        QCOMPARE(player.GetPosition(), 227.5);

        display.ChangePositionShiftButtons = {};
        display.resize(30, 30); // ProgressWidth 2
        QTest::mouseClick(&display, Qt::LeftButton, {}, QPoint(1, 10));
        QCOMPARE(player.GetPosition(), 227.5);
    }

    // The link between player and display holds both ways and ends when either goes; the
    // cue-in mark is drawn from the player's values.
    void playerLink() {
        auto *player = new TOrvDXPlayer(&FWindow);
        TOrvAudioProgress display;
        display.resize(400, 30);
        display.SetDuration(100);
        display.SetPlayer(player);
        QCOMPARE(player->AudioProgress(), &display);
        display.SetPaintCueIn(true);
        display.SetCueInColor(QColor(200, 0, 200));
        player->SetCueInSecs(25);
        player->SetCueInEnabled(true);
        const int x = display.PositionToX(25);
        QCOMPARE(At(Render(display), x, 10), QColor(200, 0, 200));
        delete player;
        QCOMPARE(display.Player(), nullptr);
        QVERIFY(At(Render(display), x, 10) != QColor(200, 0, 200));

        TOrvDXPlayer other(&FWindow);
        {
            TOrvAudioProgress shortLived;
            other.SetAudioProgress(&shortLived);
            QCOMPARE(shortLived.Player(), &other);
            other.SetAudioProgress(&display);
            QCOMPARE(shortLived.Player(), nullptr);
            QCOMPARE(display.Player(), &other);
            other.SetAudioProgress(&shortLived);
        }
        QCOMPARE(other.AudioProgress(), nullptr);
        QCOMPARE(display.Player(), nullptr);
        other.Stop(); // nothing linked: nothing to clear
    }

    // Stop clears the display items the player selects.
    void stopClearsTheDisplay() {
        TOrvDXPlayer player(&FWindow);
        TOrvAudioProgress display(&FWindow);
        display.resize(400, 30);
        player.SetAudioProgress(&display);
        display.SetTitle("t");
        display.SetPerformer("p");
        display.SetCode("c");
        display.SetCue(3);
        display.SetIntro(4);
        display.SetPosition(5);
        display.SetLeftLevel(50);
        player.ClearProgressItems = 1u << TOrvDXPlayer::cpTitle | 1u << TOrvDXPlayer::cpCue;
        player.Stop();
        QCOMPARE(display.Title(), QString());
        QCOMPARE(display.Cue(), 0.0);
        QCOMPARE(display.Performer(), QStringLiteral("p"));
        QCOMPARE(display.Intro(), 4.0);
        QCOMPARE(display.LeftLevel(), qint16(0));
        player.ClearProgressItems = TOrvDXPlayer::AllClearProgressItems;
        player.Stop();
        QCOMPARE(display.Performer(), QString());
        QCOMPARE(display.Code(), QString());
        QCOMPARE(display.Intro(), 0.0);
        QCOMPARE(display.Position(), 0.0);
    }
};

QTEST_MAIN(TestAudioProgress)
#include "tst_audioprogress.moc"
