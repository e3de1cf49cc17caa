/*
 * Runs a blocking curl transfer while a second thread watches the deadline and the cancel flag.
 * Curl opens and closes its sockets through the callbacks here, so TSocket knows the current one
 * and the watch can shut it down, which wakes a blocked transfer. The calling thread then settles
 * the outcome and joins the watch before the shared locals go away.
 */
#include "CurlPerform.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The connection's socket, kept so that another thread can cut a transfer that is given up.
struct TSocket {
    std::mutex Mutex;
    curl_socket_t Fd = CURL_SOCKET_BAD;
    bool Cut = false;
};

curl_socket_t OpenSocket(void *user, curlsocktype, curl_sockaddr *address) {
    auto *socket = static_cast<TSocket *>(user);
    std::lock_guard lock(socket->Mutex);
    // After a cut, curl may try another address; refusing it a socket ends the transfer.
    if (socket->Cut)
        return CURL_SOCKET_BAD;
    socket->Fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return socket->Fd;
}

int CloseSocket(void *user, curl_socket_t fd) {
    auto *socket = static_cast<TSocket *>(user);
    std::lock_guard lock(socket->Mutex);
    // Closing an older socket must not forget a newer one. Closing under the lock keeps the watch
    // from shutting down a number the system has already given to something else.
    if (socket->Fd == fd)
        socket->Fd = CURL_SOCKET_BAD;
    return ::close(fd);
}

} // namespace

CURLcode PerformWithin(CURL *curl, std::chrono::seconds total, const std::atomic<bool> *cancel,
                       TPerformEnd &end, const std::function<void()> &finish) {
    const auto deadline = std::chrono::steady_clock::now() + total;
    TSocket socket;
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &socket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &socket);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(total.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    enum class TState { Running, Done, Late, Cancelled };
    std::mutex mutex;
    std::condition_variable wake;
    TState state = TState::Running;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        while (state == TState::Running) {
            // The cancel flag wakes nobody, so it is looked at every 100 ms.
            wake.wait_for(lock, std::chrono::milliseconds(100));
            if (state != TState::Running)
                break;
            if (cancel && cancel->load())
                state = TState::Cancelled;
            else if (std::chrono::steady_clock::now() >= deadline)
                state = TState::Late;
            else
                continue;
            std::lock_guard cut(socket.Mutex);
            socket.Cut = true;
            if (socket.Fd != CURL_SOCKET_BAD)
                ::shutdown(socket.Fd, SHUT_RDWR);
        }
    });
    const CURLcode result = curl_easy_perform(curl);
    if (finish)
        finish();
    {
        std::lock_guard lock(mutex);
        if (state == TState::Running)
            state = TState::Done;
        // The watch's verdict stands even if curl returned success.
        end = state == TState::Cancelled ? TPerformEnd::Cancelled
              : state == TState::Late    ? TPerformEnd::Late
                                         : TPerformEnd::Done;
    }
    wake.notify_all();
    watch.join();
    return result;
}
