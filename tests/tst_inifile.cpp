/*
 * Checks TIniFile against real files on disk: what it reads from plain, odd and binary content,
 * what it writes, and how it fails. Many cases are table driven: a _data slot fills rows and Qt
 * Test runs the slot of the same name once for each row. Typically a case puts bytes in a shared
 * temporary folder, works through a TIniFile on that path, then compares the returned values or
 * the raw bytes left behind. Since test.ini stays between cases, one that needs it absent removes
 * it first.
 */
#include "IniFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>

class TestIniFile : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString Path(const QString &name = QStringLiteral("test.ini")) const {
        return FDir.filePath(name);
    }
    // A failed QVERIFY returns from Put alone: the calling case is marked failed but goes on with
    // its next line. Truncate drops what an earlier case left, so the file holds just these bytes
    // once f closes at the end of the scope.
    static void Put(const QString &path, const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // QVERIFY cannot be used here, because it expands to a return without a value. A file that
    // cannot be opened gives "<missing>" instead, so a comparison tells it apart from an empty
    // file.
    static QByteArray Get(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void read_data() {
        // Text and integer are expected separately because a key can exist and still hold no
        // number: A=abc gives "abc" as text but 77 as integer. An expected "<def>" means the key
        // was not found.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // what ReadString gives with default "<def>"
        QTest::addColumn<int>("integer");      // what ReadInteger gives with default 77

        QTest::newRow("lf") << QByteArray("[CONFIG]\nRUTA=/srv/radio\n") << "RUTA"
                            << "/srv/radio" << 77;
        QTest::newRow("crlf") << QByteArray("[CONFIG]\r\nSMTPPuerto=587\r\n") << "SMTPPuerto"
                              << "587" << 587;
        // Both carriage returns before the line feed must go: if one stayed, the value would be
        // "/srv/radio" plus an invisible character and the comparison would fail.
        QTest::newRow("cr cr lf") << QByteArray("[CONFIG]\r\r\nRuta=/srv/radio\r\r\nB=4\r\r\n")
                                  << "Ruta"
                                  << "/srv/radio" << 77;
        QTest::newRow("cr cr lf, number") << QByteArray("[CONFIG]\r\r\nB=4\r\r\n") << "B"
                                          << "4" << 4;
        QTest::newRow("no final line end") << QByteArray("[CONFIG]\nA=12") << "A"
                                           << "12" << 12;
        QTest::newRow("other case") << QByteArray("[config]\npass=ABC\n") << "PASS"
                                    << "ABC" << 77;
        QTest::newRow("blanks around")
            << QByteArray("  [ CONFIG ]  \n  Ruta  =  /x y  \n") << "RUTA"
            << "/x y" << 77;
        QTest::newRow("first duplicate wins")
            << QByteArray("[CONFIG]\nA=1\nA=2\n[CONFIG]\nA=3\n") << "A"
            << "1" << 1;
        QTest::newRow("other section") << QByteArray("[OTRA]\nA=1\n[CONFIG]\nB=2\n") << "A"
                                       << "<def>" << 77;
        // A line appended to a file that did not exist yet, as the README shows.
        QTest::newRow("before any section") << QByteArray("WEBPUERTO=8443\r\n") << "WEBPUERTO"
                                            << "8443" << 8443;
        // Keys above the first section header count as part of CONFIG, and a real [CONFIG] further
        // down is still searched, so B is found there.
        QTest::newRow("before any section, then in it")
            << QByteArray("A=1\n[CONFIG]\nA=2\nB=3\n") << "B"
            << "3" << 3;
        QTest::newRow("before any section wins") << QByteArray("A=1\n[CONFIG]\nA=2\n") << "A"
                                                 << "1" << 1;
        QTest::newRow("before another section") << QByteArray("A=1\n[OTRA]\nB=2\n") << "B"
                                                << "<def>" << 77;
        QTest::newRow("windows-1252 key")
            << QByteArray("[CONFIG]\nEstaci\xf3n1=Radio Ni\xf1o\n") << QStringLiteral("Estación1")
            << QStringLiteral("Radio Niño") << 77;
        // Case folding has to work on decoded Windows-1252 letters: \xd3 is Ó, which must match
        // the ó of the key asked for. Folding ASCII alone would miss it.
        QTest::newRow("accented key, other case")
            << QByteArray("[CONFIG]\nESTACI\xd3N1=X\n") << QStringLiteral("estación1") << "X" << 77;
        QTest::newRow("empty value") << QByteArray("[CONFIG]\nA=\n") << "A"
                                     << "" << 77;
        QTest::newRow("value with =") << QByteArray("[CONFIG]\nA=b=c\n") << "A"
                                      << "b=c" << 77;
        QTest::newRow("hex") << QByteArray("[CONFIG]\nA=0x1D\n") << "A"
                             << "0x1D" << 29;
        QTest::newRow("hex upper") << QByteArray("[CONFIG]\nA=0X1d\n") << "A"
                                   << "0X1d" << 29;
        // Eight hex digits fill the 32 bits of the int, and the top bit becomes the sign:
        // 0xFFFFFFFF reads as -1 and is not refused as too large.
        QTest::newRow("hex all bits") << QByteArray("[CONFIG]\nA=0xFFFFFFFF\n") << "A"
                                      << "0xFFFFFFFF" << -1;
        QTest::newRow("negative") << QByteArray("[CONFIG]\nA=-5\n") << "A"
                                  << "-5" << -5;
        QTest::newRow("not a number") << QByteArray("[CONFIG]\nA=abc\n") << "A"
                                      << "abc" << 77;
        QTest::newRow("trailing junk") << QByteArray("[CONFIG]\nA=12abc\n") << "A"
                                       << "12abc" << 77;
        QTest::newRow("too large") << QByteArray("[CONFIG]\nA=99999999999\n") << "A"
                                   << "99999999999" << 77;
        QTest::newRow("bare 0x") << QByteArray("[CONFIG]\nA=0x\n") << "A"
                                 << "0x" << 77;
        QTest::newRow("empty file") << QByteArray() << "A"
                                    << "<def>" << 77;
        // The explicit length is needed because the content holds zero bytes: built from the
        // literal alone, QByteArray would stop at the first one, here the very first byte, and the
        // row would test an empty file.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe[CONF\x00IG]\n\x01=\x02\n", 15) << "A"
                                << "<def>" << 77;
        QTest::newRow("binary around the key")
            << QByteArray("\x00\x01\n[CONFIG]\r\n\xff\xfe\x00\nA=5\n\x00", 20) << "A"
            << "5" << 5;
    }

    void read() {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(int, integer);
        Put(Path(), content);
        const TIniFile ini(Path());
        QCOMPARE(ini.ReadString("CONFIG", key, "<def>"), expected);
        QCOMPARE(ini.ReadInteger("CONFIG", key, 77), integer);
    }

    void readMissingFileGivesDefaults() {
        const TIniFile ini(Path("no-such.ini"));
        QCOMPARE(ini.ReadString("CONFIG", "A", "d"), QString("d"));
        QCOMPARE(ini.ReadInteger("CONFIG", "A", 25), 25);
        QCOMPARE(ini.ReadBool("CONFIG", "A", true), true);
        // A folder in place of the file reads as missing too.
        QCOMPARE(TIniFile(FDir.path()).ReadInteger("CONFIG", "A", 4), 4);
    }

    void readBool_data() {
        // ReadBool goes by number, not by words: non-zero is true and 0x0 is false. The two text
        // rows use opposite defaults to show that the default itself comes back, even for the word
        // "true" with a default of false.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << QByteArray("1") << false << true;
        QTest::newRow("0") << QByteArray("0") << true << false;
        QTest::newRow("2 is true") << QByteArray("2") << false << true;
        QTest::newRow("-1 is true") << QByteArray("-1") << false << true;
        QTest::newRow("hex 0") << QByteArray("0x0") << true << false;
        QTest::newRow("text keeps default true") << QByteArray("si") << true << true;
        QTest::newRow("text keeps default false") << QByteArray("true") << false << false;
    }

    void readBool() {
        QFETCH(QByteArray, value);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        Put(Path(), "[CONFIG]\nB=" + value + "\n");
        QCOMPARE(TIniFile(Path()).ReadBool("CONFIG", "B", def), expected);
    }

    void readLongValueIsCut() {
        Put(Path(), "[CONFIG]\nA=" + QByteArray(5000, 'x') + "\n");
        QCOMPARE(TIniFile(Path()).ReadString("CONFIG", "A", {}).size(), 2047);
    }

    void readHugeFile() {
        QByteArray content;
        const QByteArray filler = "; relleno que nadie lee, una linea tras otra\n";
        while (content.size() < 32 * 1024 * 1024)
            content += filler;
        content += "[CONFIG]\nA=42\n";
        Put(Path(), content);
        TIniFile ini(Path());
        QCOMPARE(ini.ReadInteger("CONFIG", "A", 0), 42);
        ini.WriteInteger("CONFIG", "A", 43);
        const QByteArray after = Get(Path());
        // 43 has as many digits as 42, so the replaced line keeps its length and the total size
        // must not change by a byte.
        QCOMPARE(after.size(), content.size());
        QVERIFY(after.endsWith("[CONFIG]\nA=43\n"));
    }

    // A write changes one line and keeps every other byte, whatever the file holds.
    void write_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("new file") << QByteArray() << "PASS"
                                  << "ABC" << QByteArray("[CONFIG]\nPASS=ABC\n");
        QTest::newRow("replace, crlf kept")
            << QByteArray("; notas\r\n[CONFIG]\r\nRUTA=/a\r\nPASS=old\r\nOTRA=x\r\n") << "PASS"
            << "NEW" << QByteArray("; notas\r\n[CONFIG]\r\nRUTA=/a\r\nPASS=NEW\r\nOTRA=x\r\n");
        // The existing header keeps its spelling, [config], while the key line is rewritten with
        // the caller's PASS.
        QTest::newRow("other case replaced in place")
            << QByteArray("[config]\npass=old\n") << "PASS"
            << "N" << QByteArray("[config]\nPASS=N\n");
        QTest::newRow("first duplicate changed") << QByteArray("[CONFIG]\nA=1\nA=2\n") << "A"
                                                 << "9" << QByteArray("[CONFIG]\nA=9\nA=2\n");
        QTest::newRow("added at end of its section")
            << QByteArray("[CONFIG]\nA=1\n\n[OTRA]\nB=2\n") << "C"
            << "3" << QByteArray("[CONFIG]\nA=1\nC=3\n\n[OTRA]\nB=2\n");
        // B=2 has no line end, so one must be added first or the header would run into the value
        // as B=2[CONFIG]. It is \r\n, like the line above it.
        QTest::newRow("section added, no final line end")
            << QByteArray("[OTRA]\r\nB=2") << "C"
            << "3" << QByteArray("[OTRA]\r\nB=2\r\n[CONFIG]\r\nC=3\r\n");
        QTest::newRow("binary lines kept")
            << QByteArray("\x00\xff\n[CONFIG]\nA=1\n\x81\x00\x9d\n", 18) << "A"
            << "2" << QByteArray("\x00\xff\n[CONFIG]\nA=2\n\x81\x00\x9d\n", 18);
        QTest::newRow("before any section, in place") << QByteArray("A=1\nB=2\n") << "A"
                                                      << "9" << QByteArray("A=9\nB=2\n");
        // Reading treats A=1 as part of CONFIG, but a new key is not put beside it: a [CONFIG]
        // header is added and C goes below.
        QTest::newRow("beside keys before any section")
            << QByteArray("A=1\n") << "C"
            << "3" << QByteArray("A=1\n[CONFIG]\nC=3\n");
        QTest::newRow("windows-1252 bytes")
            << QByteArray("[CONFIG]\n") << QStringLiteral("Estación1")
            << QStringLiteral("Radio Niño €")
            << QByteArray("[CONFIG]\nEstaci\xf3n1=Radio Ni\xf1o \x80\n");
    }

    void write() {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        // An empty before stands for no file at all: the old one is removed and Put is skipped, so
        // the first row also shows that a write creates the file.
        QFile::remove(Path());
        if (!before.isEmpty())
            Put(Path(), before);
        TIniFile ini(Path());
        ini.WriteString("CONFIG", key, value);
        QCOMPARE(Get(Path()), after);
        QCOMPARE(ini.ReadString("CONFIG", key, "<def>"), value);
    }

    // What the program never reads is named with why; what it reads is not.
    void ignoredLinesAreNamed() {
        Put(Path(), "; comentario\nA=1\n[CONFIG]\nB=2\n# otro\n\n[OTRA]\nC=3\nsin igual\n"
                    "[config]\nD=4\n");
        // Comments and blank lines are not reported, nor is A=1, which counts as CONFIG. D is
        // listed although its header matches CONFIG in another case: the section was already seen,
        // so this one is marked as repeated. The messages come in file order.
        QCOMPARE(TIniFile(Path()).Ignored(),
                 QStringList({"C está en la sección [OTRA]; solo se lee [CONFIG]",
                              "la línea «sin igual» no es CLAVE=valor",
                              "D está en la sección [config (repetida)]; solo se lee [CONFIG]"}));
    }

    void writeNumbersAndBooleans() {
        QFile::remove(Path());
        TIniFile ini(Path());
        ini.WriteInteger("CONFIG", "N", -12);
        ini.WriteBool("CONFIG", "T", true);
        ini.WriteBool("CONFIG", "F", false);
        QCOMPARE(Get(Path()), QByteArray("[CONFIG]\nN=-12\nT=1\nF=0\n"));
    }

    // Text that would break the file or that the file cannot hold is refused, the file intact.
    void writeRefusesWhatTheFileCannotHold_data() {
        QTest::addColumn<QString>("value");
        // Written as it stands, this value would become two lines, A=a and PASS=, and so put a
        // second key into the file.
        QTest::newRow("line feed") << QStringLiteral("a\nPASS=");
        QTest::newRow("carriage return") << QStringLiteral("a\rb");
        QTest::newRow("nul") << QString(QChar(0));
        QTest::newRow("outside windows-1252") << QStringLiteral("Радио");
    }

    void writeRefusesWhatTheFileCannotHold() {
        QFETCH(QString, value);
        const QByteArray before = "[CONFIG]\nA=1\n";
        Put(Path(), before);
        TIniFile ini(Path());
        QVERIFY_THROWS_EXCEPTION(EIniFileException, ini.WriteString("CONFIG", "A", value));
        QCOMPARE(Get(Path()), before);
        QVERIFY(!TIniFile::CanStore(value));
    }

    void writeFailureNamesTheFile() {
        // A path below a regular file can never be created, not even by root.
        Put(Path("plain"), "x");
        const QString impossible = Path("plain") + "/Conf0.ini";
        TIniFile ini(impossible);
        try {
            ini.WriteString("CONFIG", "A", "1");
            QFAIL("the write did not fail");
        } catch (const EIniFileException &e) {
            QCOMPARE(e.Message(), "Unable to write to " + impossible);
        }
        // A folder standing where the file should be is not replaced.
        QDir(FDir.path()).mkdir("Conf1.ini");
        QVERIFY_THROWS_EXCEPTION(EIniFileException,
                                 TIniFile(Path("Conf1.ini")).WriteString("CONFIG", "A", "1"));
        QVERIFY(QFileInfo(Path("Conf1.ini")).isDir());
    }

    void writeOnReadOnlyFileSystem() {
        QTemporaryDir mountPoint;
        const QByteArray target = QFile::encodeName(mountPoint.path());
        // Mounting needs privileges, and a user who has them is usually root, whom permission bits
        // would not stop; a read-only mount refuses the write even then. Without the rights the
        // case is skipped, not failed.
        if (::mount("tmpfs", target.constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            QSKIP("no permission to mount a read-only file system here");
        const QString path = mountPoint.filePath("guardavoz.ini");
        QVERIFY_THROWS_EXCEPTION(EIniFileException,
                                 TIniFile(path).WriteString("CONFIG", "PASS", "X"));
        QCOMPARE(TIniFile(path).ReadString("CONFIG", "PASS", "def"), QString("def"));
        ::umount(target.constData());
    }

    void parseInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "25" << true << 25;
        QTest::newRow("blanks") << " 25 " << true << 25;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("min") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("above max") << "2147483648" << false << 0;
        QTest::newRow("negative hex") << "-0x10" << true << -16;
        // Hex may fill 32 bits but no more: 0xFFFFFFFF is accepted in the read table above, while
        // a ninth digit is refused.
        QTest::newRow("nine hex digits") << "0x100000000" << false << 0;
        QTest::newRow("decimal point") << "1.5" << false << 0;
        QTest::newRow("only sign") << "-" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }

    void parseInteger() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        int result = 0;
        QCOMPARE(TIniFile::ParseInteger(text, result), ok);
        // On refusal only the return value is checked; the 0 in those rows is a filler, and what
        // ParseInteger leaves in result is not tested.
        if (ok)
            QCOMPARE(result, value);
    }

    void randomBytesNeverBreakReading() {
        auto *random = QRandomGenerator::global();
        for (int round = 0; round < 200; ++round) {
            QByteArray junk(int(random->bounded(1, 600)), '\0');
            for (char &c : junk)
                c = char(random->bounded(256));
            Put(Path(), junk);
            TIniFile ini(Path());
            ini.ReadString("CONFIG", "A", {});
            ini.WriteString("CONFIG", "ZZ", "1");
            // The write must succeed whatever the bytes form. The check below compares the junk up
            // to its last line feed, so an unfinished last line is left out: for "ab\ncd"
            // lastIndexOf gives 2 and left(3) keeps "ab\n". With no line feed, -1 + 1 gives an
            // empty start, which matches.
            QCOMPARE(ini.ReadString("CONFIG", "ZZ", {}), QString("1"));
            // Nothing of the junk was lost: it is all still there, in front of what was added.
            QVERIFY(Get(Path()).startsWith(junk.left(junk.lastIndexOf('\n') + 1)));
        }
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
