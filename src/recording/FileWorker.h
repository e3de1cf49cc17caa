#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its own for the file work that can wait on a disk (completing a file, opening the
// next ones): the user-interface thread hands it over and goes on, so a disk that stalls for
// minutes never freezes the window, the other decks' control loops or the watchdog. Jobs run
// one at a time, in the order posted.
class TFileWorker {
public:
    TFileWorker();
    ~TFileWorker(); // runs what is left, then ends
    TFileWorker(const TFileWorker &) = delete;
    TFileWorker &operator=(const TFileWorker &) = delete;

    void Post(std::function<void()> job);
    // Waits until every job posted so far has run, at most timeout; false when some have not.
    bool Drain(std::chrono::milliseconds timeout);

private:
    void Run();

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::deque<std::function<void()>> FJobs;
    bool FBusy = false;
    bool FStop = false;
    std::thread FThread;
};
