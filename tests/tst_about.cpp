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
        TfrmAbout without(nullptr, VERSION_FIXTURE_NONE);
        QCOMPARE(without.lblVersion->text(), TCEVersionInfo::NotAvailable);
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
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QWidget *widget = about.findChild<QWidget *>(target);
        QVERIFY(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(2, 1));
        QCOMPARE(about.isVisible(), !closes);
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
