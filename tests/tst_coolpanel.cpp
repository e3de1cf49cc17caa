#include "CoolPanel.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QImage Render(TCoolPanel &panel) {
    QImage image(panel.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    panel.render(&image);
    return image;
}

const QColor kFace(0xD2, 0xD2, 0xD2);   // $00D2D2D2
const QColor kWell(0x7E, 0x93, 0xAA);   // $00AA937E
const QColor kOuterN(0x7E, 0x93, 0xAA); // BORDER N, entry 0
const QColor kRimN(0x3C, 0x40, 0x45);   // BORDER N, entry 6 ($0045403C)

} // namespace

class TestCoolPanel : public QObject {
    Q_OBJECT
private slots:
    void raisedPanelTilesAndInterior() {
        TCoolPanel panel;
        panel.resize(200, 100);
        const QImage image = Render(panel);
        const QImage nw(":/tiles/BORDER NW");
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                QCOMPARE(image.pixelColor(x, y), nw.pixelColor(x, y));
        // The N strip stretched over x 16..183: its profile down every column.
        for (int x : {16, 100, 183}) {
            QCOMPARE(image.pixelColor(x, 0), kOuterN);
            QCOMPARE(image.pixelColor(x, 6), kRimN);
        }
        for (QPoint p : {QPoint(16, 16), QPoint(183, 83), QPoint(100, 50)})
            QCOMPARE(image.pixelColor(p), kFace);
        QCOMPARE(panel.BackgroundColor(), kFace);
    }

    void loweredInteriorWhateverTheBackgroundSays() {
        TCoolPanel panel;
        panel.resize(120, 80);
        panel.SetPanelStyle(TCoolPanel::psLowered);
        panel.SetDefaultBackgroundColor(false);
        panel.SetBackgroundColor(Qt::red);
        QCOMPARE(Render(panel).pixelColor(60, 40), kWell);
        QCOMPARE(panel.BackgroundColor(), kWell); // reads the tile colour back
    }

    void flatPanel() {
        TCoolPanel panel;
        panel.resize(100, 80);
        panel.SetPanelStyle(TCoolPanel::psFlat);
        // Never lowered: the raised tiles' colour around the corners.
        QImage image = Render(panel);
        QCOMPARE(image.pixelColor(0, 0), kFace);
        QCOMPARE(image.pixelColor(50, 40), QColor(Qt::white));
        QCOMPARE(image.pixelColor(50, 0), QColor(128, 128, 128)); // top line
        QCOMPARE(image.pixelColor(0, 40), QColor(128, 128, 128)); // left line
        // Its own background: red outside the four arcs, the face inside.
        panel.SetDefaultBackgroundColor(false);
        panel.SetBackgroundColor(Qt::red);
        image = Render(panel);
        for (QPoint p : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 79), QPoint(99, 79)})
            QCOMPARE(image.pixelColor(p), QColor(Qt::red));
        QCOMPARE(image.pixelColor(50, 40), QColor(Qt::white));
        // A border in the face colour closes no arc: the fill spreads over the whole face.
        panel.SetBorderColor(Qt::white);
        QCOMPARE(Render(panel).pixelColor(50, 40), QColor(Qt::red));
        // No rounded corners, only the top side: one line along row 0, x 0 to W - 1.
        panel.SetBorderColor(Qt::black);
        panel.SetRoundedCorners(0);
        panel.SetDrawnSides(TCoolPanel::skTop);
        image = Render(panel);
        for (int x = 0; x < 100; ++x) {
            QCOMPARE(image.pixelColor(x, 0), QColor(Qt::black));
            QCOMPARE(image.pixelColor(x, 1), QColor(Qt::white));
        }
        QCOMPARE(image.pixelColor(0, 79), QColor(Qt::white));
    }

    void flatAfterLoweredKeepsTheLoweredTiles() {
        TCoolPanel panel;
        panel.resize(100, 80);
        panel.SetPanelStyle(TCoolPanel::psLowered);
        panel.SetPanelStyle(TCoolPanel::psFlat);
        QCOMPARE(Render(panel).pixelColor(0, 0), kWell);
    }

    void smallPanelHasNoInterior() {
        TCoolPanel panel;
        panel.resize(20, 20);
        const QImage image = Render(panel);
        // Corner tiles overlap; NW is drawn last, so it covers the middle.
        const QImage nw(":/tiles/BORDER NW");
        QCOMPARE(image.pixelColor(10, 10), nw.pixelColor(10, 10));
        QCOMPARE(image.pixelColor(19, 19), QImage(":/tiles/BORDER SE").pixelColor(15, 15));
    }

    void keptTilesAreWhatTheGeneratorDraws() {
        QTemporaryDir dir;
        QCOMPARE(QProcess::execute(MAKE_TILES, {dir.path()}), 0);
        const QStringList names = QDir(TILES_FOLDER).entryList({"*.bmp"});
        QCOMPARE(names.size(), 16);
        for (const QString &name : names) {
            QFile kept(QString(TILES_FOLDER) + "/" + name), drawn(dir.filePath(name));
            QVERIFY(kept.open(QIODevice::ReadOnly) && drawn.open(QIODevice::ReadOnly));
            QVERIFY2(kept.readAll() == drawn.readAll(), qPrintable(name));
            QCOMPARE(QImage(kept.fileName()).format(), QImage::Format_Indexed8);
        }
    }
};

QTEST_MAIN(TestCoolPanel)
#include "tst_coolpanel.moc"
