#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TFileEncoder;

// The thread that encodes and writes the files of one deck (its stations' current files and
// the ones opened ahead). One thread per deck rather than per file: the capture hands a deck's
// stations their blocks together, so one wakeup serves them all, and a disk that stalls holds
// only the deck whose folder is on it. A file that has no writer of its own gets one.
class TWriterThread {
public:
    // nullptr when the system has no thread or eventfd to give.
    static std::shared_ptr<TWriterThread> Start();
    ~TWriterThread();
    TWriterThread(const TWriterThread &) = delete;
    TWriterThread &operator=(const TWriterThread &) = delete;

    // Caller's thread: the writer takes the file's audio from now on.
    void Attach(TFileEncoder *file);
    // Caller's thread: returns once the writer no longer touches the file (it finishes the
    // pass it is in).
    void Detach(TFileEncoder *file);
    // Any thread, the capture's included: no lock, no allocation; one eventfd write per sleep.
    void Signal();

private:
    TWriterThread() = default;
    void Run();
    void Sleep(bool unsynced);

    std::mutex FMutex;
    std::vector<TFileEncoder *> FFiles; // under FMutex
    bool FStop = false;                 // under FMutex
    int FWake = -1;
    std::atomic<bool> FSignalled{false};
    std::vector<char> FChunk; // the writer's own: what one read of a ring takes
    std::thread FThread;
};
