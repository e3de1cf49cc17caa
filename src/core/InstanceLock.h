#pragma once

#include <QString>

// One program per settings folder: an exclusive flock on "<folder>/guardavoz.lock", which
// holds the owner's process id. The kernel drops the lock when the process ends however it
// ends, so a crash or a kill never blocks the next start; a file left behind is just reused.
// Taken once on the main thread at start, held until the object goes.
class TInstanceLock {
public:
    // waitMs: how long to wait for a copy that is ending to let go (a restart that the program
    // asked for itself); 0: no wait.
    explicit TInstanceLock(const QString &folder, int waitMs = 0);
    // Set in the environment of the copy that a restart starts: it waits for this one to end.
    static constexpr char RestartVariable[] = "GUARDAVOZ_REINICIO";
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    bool Held() const { return FFd >= 0; }
    // Another program holds the folder. (Not held for another reason, a folder that cannot be
    // written: nothing says another copy runs, and recording matters more than the lock.)
    bool OtherCopy() const { return FOtherCopy; }
    // Another program holds the folder: its process id as it wrote it (0 when unknown).
    long long OwnerPid() const { return FOwner; }
    // Why the lock was not taken, in the operator's words; empty when it was.
    QString Error() const { return FError; }

private:
    int FFd = -1;
    long long FOwner = 0;
    bool FOtherCopy = false;
    QString FError;
};
