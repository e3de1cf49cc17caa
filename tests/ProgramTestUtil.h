#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>

// The real program, run by a test: installed in a folder of the test's, with its settings.

// A copy of the program (program: its build) in dir, with one deck recording XH111 into dir/rec.
// Installed (in dir/usr/bin), its settings are in configFolder.
inline QString InstallProgram(const QString &built, QTemporaryDir &dir, const QByteArray &deck,
                              const QByteArray &main = {}, const QString &programFolder = {},
                              const QString &configFolder = {}) {
    const QString folder = programFolder.isEmpty() ? dir.path() : programFolder;
    const QString settings = configFolder.isEmpty() ? dir.path() : configFolder;
    QDir().mkpath(folder);
    QDir().mkpath(settings);
    const QString program = folder + "/guardavoz";
    QFile::copy(built, program);
    QFile::setPermissions(program, QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    auto put = [&](const QString &name, const QByteArray &text) {
        QFile f(settings + "/" + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
    };
    put("guardavoz.ini", "[CONFIG]\nCANALES=1\n" + main);
    QDir(dir.path()).mkdir("rec"); // the recording folder is never made by the program
    put("Conf0.ini", "[CONFIG]\nEstaci\xf3n1=XH111\nRuta=" +
                         QFile::encodeName(dir.filePath("rec")) + "\n" + deck + "\n");
    return program;
}

// The recordings under folder, sorted (by name: by time within a station).
inline QStringList RecordingsUnder(const QString &folder,
                                   const QStringList &patterns = {"*.wma", "*.mp3", "*.opus",
                                                                  "*.flac"}) {
    QStringList list;
    QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        list << it.next();
    std::sort(list.begin(), list.end());
    return list;
}

// The environment of the program run as the service runs it: no display, no window.
inline QProcessEnvironment Headless() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    return env;
}
