/*
 * Checks what TCEVersionInfo reads out of program files, using small fixture programs whose paths
 * come in as VERSION_FIXTURE macros. Data-driven slots run once per row: the _data slot fills a
 * table and its partner fetches one row, calls GetInfo on a path and compares the public fields.
 * Bad inputs are made at run time from the bytes of the dotted fixture, so no broken files need to
 * be kept. No state is shared between slots.
 */
#include "CEVersionInfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestVersionInfo : public QObject {
    Q_OBJECT

    static QStringList All(const TCEVersionInfo &v) {
        // A field left out of this list would go unchecked in notAvailable, which loops over it.
        return {v.CompanyName,      v.FileDescription,
                v.FileVersion,      v.Internalname,
                v.LegalCopyright,   v.LegalTradeMarks,
                v.OriginalFilename, v.ProductName,
                v.ProductVersion,   v.Comments,
                v.MajorVersion,     v.MinorVersion,
                v.Release,          v.Build};
    }

private slots:
    // Parts are listed as major, minor, release, build. The first piece goes to major and the last
    // to build, so "3.9" gives "3", "", "", "9" with the middle two empty. Without a separator all
    // four are NotAvailable, though FileVersion itself keeps its text, even when that is empty.
    void fileVersionParts_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<QStringList>("parts");
        const QString na = TCEVersionInfo::NotAvailable;
        QTest::newRow("dotted") << VERSION_FIXTURE_DOTTED << "3.9.1.4"
                                << QStringList{"3", "9", "1", "4"};
        QTest::newRow("commas keep their blanks")
            << VERSION_FIXTURE_COMMA << "3, 9, 1, 4" << QStringList{"3", " 9", " 1", " 4"};
        QTest::newRow("two parts")
            << VERSION_FIXTURE_SHORT << "3.9" << QStringList{"3", "", "", "9"};
        QTest::newRow("no separator")
            << VERSION_FIXTURE_PLAIN << "39" << QStringList{na, na, na, na};
        QTest::newRow("empty") << VERSION_FIXTURE_EMPTY << "" << QStringList{na, na, na, na};
    }

    void fileVersionParts() {
        QFETCH(QString, path);
        QFETCH(QString, fileVersion);
        QFETCH(QStringList, parts);
        TCEVersionInfo v;
        v.GetInfo(path);
        QCOMPARE(v.FileVersion, fileVersion);
        // The outer parentheses keep the commas inside the braces from being taken as separate
        // macro arguments.
        QCOMPARE((QStringList{v.MajorVersion, v.MinorVersion, v.Release, v.Build}), parts);
    }

    void everyString() {
        TCEVersionInfo v;
        v.GetInfo(VERSION_FIXTURE_DOTTED);
        QCOMPARE(v.ProductName, QString("Guardavoz"));
        QCOMPARE(v.ProductVersion, QString("3.9.1.4"));
        QCOMPARE(v.OriginalFilename, QString("version_fixture_dotted"));
        QCOMPARE(v.Comments, QString("prueba"));
        QCOMPARE(v.LegalTradeMarks, QString()); // present but empty
        QVERIFY(!v.CompanyName.isEmpty());
        QVERIFY(!v.LegalCopyright.isEmpty());
    }

    // Files without version strings, or not programs at all, give the same answer.
    void notAvailable_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("program without section") << "none";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("text file") << "text";
        QTest::newRow("truncated program") << "truncated";
        QTest::newRow("section table out of the file") << "corrupt";
        QTest::newRow("folder") << "folder";
    }

    // The "missing" row matches no branch below, so path still names a file that was never created
    // in the temporary folder.
    void notAvailable() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath("file");
        QFile source(VERSION_FIXTURE_DOTTED);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray program = source.readAll();
        auto put = [&](const QByteArray &bytes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        if (kind == "none") {
            path = VERSION_FIXTURE_NONE;
        } else if (kind == "text") {
            put("FileVersion=1.2.3.4\n");
        } else if (kind == "truncated") {
            put(program.left(program.size() / 2));
        } else if (kind == "corrupt") {
            QByteArray bad = program;
            // e_shoff of a 64-bit header, pointed past the end of the file.
            const quint64 far = quint64(bad.size()) * 4;
            // Overwrites bytes 40 to 47 of the copy; for a 20000-byte program the offset becomes
            // 80000. The call to data() detaches the copy, so program keeps its original bytes.
            memcpy(bad.data() + 0x28, &far, sizeof far);
            put(bad);
        } else if (kind == "folder") {
            path = dir.path();
        }
        TCEVersionInfo v;
        v.GetInfo(path);
        for (const QString &value : All(v))
            QCOMPARE(value, TCEVersionInfo::NotAvailable);
    }

    void readsTheRunningProgram() {
        // This test program carries no version strings: the owner-constructed reader says so.
        QObject owner;
        // The owner deletes the reader when it leaves scope, so there is no delete here.
        auto *v = new TCEVersionInfo(&owner);
        QCOMPARE(v->parent(), &owner);
        QCOMPARE(v->FileVersion, TCEVersionInfo::NotAvailable);
    }
};

QTEST_GUILESS_MAIN(TestVersionInfo)
#include "tst_versioninfo.moc"
