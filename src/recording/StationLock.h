#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A station folder claimed across processes: a lock file in <folder>/<station>/, held while a
// deck records (or wants to record) there. Two copies of the program (another settings folder,
// the same settings copied, a second machine on a shared disk) would otherwise write the same
// names, and each would repair the other's open files. User-interface thread.
class TStationLock {
public:
    static constexpr char FileName[] = ".guardavoz-estacion.lock";

    TStationLock() = default;
    TStationLock(const TStationLock &) = delete;
    TStationLock &operator=(const TStationLock &) = delete;
    ~TStationLock() { Release(); }

    // Claims every station folder (made if missing, inside an existing recording folder); false
    // when another process holds one of them, or one cannot be made (nothing is held then).
    bool Acquire(const QString &recordingFolder, const QStringList &stations);
    void Release();
    bool Held() const { return !FFds.empty(); }
    // Another process holds a station: the last Acquire failed for that.
    bool Taken() const { return FTaken; }

private:
    std::vector<int> FFds;
    bool FTaken = false;
};
