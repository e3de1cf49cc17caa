#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>

#include <csignal>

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

// The program run as the service runs it, for as long as the test holds it: killed at the end,
// whatever fails (and let go on first, should the test have stopped it).
class THeadlessRun {
public:
    explicit THeadlessRun(const QString &program) : FProgram(program) {
        FProcess.setProcessEnvironment(Headless());
        FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~THeadlessRun() {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        ::kill(Pid(), SIGCONT);
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    THeadlessRun(const THeadlessRun &) = delete;
    THeadlessRun &operator=(const THeadlessRun &) = delete;
    bool Start() {
        FProcess.start(FProgram, {});
        return FProcess.waitForStarted();
    }
    pid_t Pid() const { return pid_t(FProcess.processId()); }
    QProcess &Process() { return FProcess; }

private:
    const QString FProgram;
    QProcess FProcess;
};

// The first recording under folder holds a few seconds of audio.
inline bool RecordingUnderWay(const QString &folder) {
    const QStringList files = RecordingsUnder(folder);
    return !files.isEmpty() && QFileInfo(files.first()).size() > 20000;
}
