#include "WriterThread.h"

#include "FileEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

std::shared_ptr<TWriterThread> TWriterThread::Start() {
    std::shared_ptr<TWriterThread> writer(new TWriterThread());
    writer->FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (writer->FWake < 0)
        return nullptr;
    try {
        writer->FThread = std::thread(&TWriterThread::Run, writer.get());
    } catch (const std::system_error &) {
        return nullptr;
    }
    return writer;
}

TWriterThread::~TWriterThread() {
    if (FThread.joinable()) {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FSignalled.store(false, std::memory_order_seq_cst);
        Signal();
        FThread.join();
    }
    if (FWake >= 0)
        ::close(FWake);
}

void TWriterThread::Attach(TFileEncoder *file) {
    const std::lock_guard lock(FMutex);
    FFiles.push_back(file);
}

void TWriterThread::Detach(TFileEncoder *file) {
    const std::lock_guard lock(FMutex);
    FFiles.erase(std::remove(FFiles.begin(), FFiles.end(), file), FFiles.end());
}

void TWriterThread::Signal() {
    // Paired with the writer's fence in Run: either it sees this audio, or this sees it asleep.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (FSignalled.exchange(true, std::memory_order_acq_rel))
        return; // the writer is awake, or already called
    const std::uint64_t one = 1;
    while (::write(FWake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TWriterThread::Sleep(bool unsynced) {
    // Written data is made durable within two seconds even while little arrives.
    pollfd wake{FWake, POLLIN, 0};
    while (::poll(&wake, 1, unsynced ? 2000 : -1) < 0 && errno == EINTR) {
    }
    std::uint64_t count = 0;
    while (::read(FWake, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void TWriterThread::Run() {
    ::pthread_setname_np(::pthread_self(), "gv-escritor");
    for (;;) {
        // Told before it looks: audio written after this store signals again.
        FSignalled.store(false, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        bool unsynced = false;
        {
            const std::lock_guard lock(FMutex);
            if (FStop)
                return;
            // Every file's ring is emptied in one pass, whichever of them called.
            for (TFileEncoder *file : FFiles) {
                while (file->Step(FChunk)) {
                }
                unsynced = file->SyncIfDue() || unsynced;
            }
        }
        Sleep(unsynced);
    }
}
