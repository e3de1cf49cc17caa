/*
 * Checks the about box through its public widgets: fixed geometry and version text, the lines for
 * the seal key and the support address, and which parts close it when clicked. Each test builds
 * its own dialog, so no state passes from one to the next. The click test is driven by a table
 * that names a child widget and says whether a click on it should hide the box.
 */
#include "AboutFrm.h"
#include "CEVersionInfo.h"
#include "CoolPanel.h"

#include <QLabel>
#include <QTest>

class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void layoutAndVersion() {
        TfrmAbout about;
        QCOMPARE(about.windowTitle(), QString("Acerca de Guardavoz"));
        QCOMPARE(about.size(), QSize(434, 375));
        QVERIFY(about.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(about.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(about.lblVersion->text(), QString("3.9.1.4")); // this test's own file version
        QCOMPARE(about.lblVersion->pos(), QPoint(208, 48));
        QCOMPARE(about.JvLinkLabel1->geometry(), QRect(16, 340, 213, 19));
        QCOMPARE(about.CoolPanel->PanelStyle(), TCoolPanel::psRised);
        QVERIFY(!about.Image1->pixmap().isNull());
        // The second argument changes where the version comes from; with nothing to read there the
        // label shows the fixed text instead of a number.
        TfrmAbout without(nullptr, VERSION_FIXTURE_NONE);
        QCOMPARE(without.lblVersion->text(), TCEVersionInfo::NotAvailable);
    }

    // The seal key's whole SHA-256 digest fits the box's width on its line; support is the
    // settings' address, or said to be missing, never a placeholder.
    void sealKeyAndSupport() {
        TfrmAbout about;
        // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
        const QString digest(64, u'e');
        about.ShowSealKey("Clave pública de los sellos: /etc/guardavoz/guardavoz.pub\nNúmero "
                          "0123456789ABCDEF; huella SHA-256:\n" +
                          digest);
        const QLabel *key = about.findChild<QLabel *>("lblClaveFirma");
        QVERIFY(key);
        QVERIFY(key->text().endsWith(digest));
        QVERIFY(key->fontMetrics().horizontalAdvance(digest) <= key->width());
        QVERIFY(key->geometry().bottom() < about.height());
        QVERIFY(about.Memo2->text().contains("sin dirección"));
        about.ShowSupport("soporte@radio.example");
        QCOMPARE(about.Memo2->text(), QString("Soporte técnico:\nsoporte@radio.example"));
        QVERIFY(about.JvLinkLabel1->text().isEmpty());
    }

    void clicksClose_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("closes");
        for (const char *name :
             {"CoolPanel", "Image1", "Image2", "JvLabel1", "lblVersion", "Memo1", "Memo2", "Memo4"})
            QTest::newRow(name) << QString(name) << true;
        QTest::newRow("web address") << QString("JvLinkLabel1") << false;
        QTest::newRow("separator") << QString("JvGroupHeader1") << false;
    }
    void clicksClose() {
        QFETCH(QString, target);
        QFETCH(bool, closes);
        TfrmAbout about;
        about.show();
        // The click needs a window already on screen, and isVisible() must start out true for the
        // rows that expect no closing.
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QWidget *widget = about.findChild<QWidget *>(target);
        QVERIFY(widget);
        // A point next to the top left corner lies inside even a very thin widget.
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(2, 1));
        QCOMPARE(about.isVisible(), !closes);
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
