/*
 * Checks how debug mode gets detected: a table feeds argument lists to DebugArgument, and tracer()
 * hands status texts to TracerAttached before two InitDebugMode calls show that the later one
 * replaces the result DebugMode() reports.
 */
#include "DebugUtils.h"

#include <QTest>

class TestDebugMode : public QObject {
    Q_OBJECT
private slots:
    void argument_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("debug");
        QTest::newRow("none") << QStringList{"guardavoz"} << false;
        QTest::newRow("upper") << QStringList{"guardavoz", "DEBUG"} << true;
        QTest::newRow("mixed case, not first") << QStringList{"guardavoz", "x", "dEbUg"} << true;
        QTest::newRow("part of a word") << QStringList{"guardavoz", "--debug"} << false;
        // The first entry is the program's own name, so "debug" there does not count. After it,
        // case is ignored but the whole word must match.
        QTest::newRow("program named debug") << QStringList{"debug"} << false;
    }
    void argument() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, debug);
        QCOMPARE(DebugArgument(arguments), debug);
    }

    void tracer() {
        QVERIFY(!TracerAttached("Name:\tguardavoz\nTracerPid:\t0\nUid:\t0\n"));
        QVERIFY(TracerAttached("Name:\tguardavoz\nTracerPid:\t4242\nUid:\t0\n"));
        QVERIFY(!TracerAttached(""));
        // This test runs without a debugger and without the argument.
        InitDebugMode({"tst_debugmode"});
        QVERIFY(!DebugMode());
        InitDebugMode({"tst_debugmode", "Debug"});
        QVERIFY(DebugMode());
    }
};

QTEST_GUILESS_MAIN(TestDebugMode)
#include "tst_debugmode.moc"
