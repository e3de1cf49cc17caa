/*
 * One thread runs queued jobs in turn. The mutex guards the queue and both flags; FWake announces
 * a job or the stop, and FIdle that the queue is empty with nothing running.
 */
#include "FileWorker.h"

#include <pthread.h>

TFileWorker::TFileWorker() : FThread(&TFileWorker::Run, this) {}

TFileWorker::~TFileWorker() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_one();
    FThread.join();
}

void TFileWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(FMutex);
        FJobs.push_back(std::move(job));
    }
    FWake.notify_one();
}

bool TFileWorker::Drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FMutex);
    // A running job has already left the queue, so an empty queue alone does not mean its work is
    // done.
    return FIdle.wait_for(lock, timeout, [this] { return FJobs.empty() && !FBusy; });
}

void TFileWorker::Run() {
    ::pthread_setname_np(::pthread_self(), "gv-archivos");
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
        if (FJobs.empty()) // stopping, and nothing is left to do
            return;
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        FBusy = true;
        // Released while the job runs, so that Post need not wait for it.
        lock.unlock();
        job();
        lock.lock();
        FBusy = false;
        if (FJobs.empty())
            FIdle.notify_all();
    }
}
