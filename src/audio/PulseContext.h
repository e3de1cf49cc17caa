#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the server says about one capture device.
struct TSourceInfo {
    std::string Name;        // the server's name, used to open it
    std::string Description; // what the operator sees
    bool Monitor = false;
    std::vector<std::string> PortNames;
    std::vector<std::string> PortDescriptions;
};

// One output of the sound server.
struct TSinkInfo {
    std::string Name;        // the server's name
    std::string Description; // what the operator sees
};

// The connection to the sound server: one threaded main loop and one context for the process.
// Made on first use; when the server is not there (or has gone), each use tries again, so a
// server that starts later is found. Called on any thread but the main loop's own.
class TPulseContext {
public:
    static TPulseContext &Instance();
    ~TPulseContext();

    // Connects when needed; false when no server answers.
    bool Connect();
    // Every source the server has, in its order, monitors included; empty without a server.
    std::vector<TSourceInfo> Sources();
    // The server's names of its outputs, in its order; empty without a server.
    std::vector<std::string> Sinks();
    // The same outputs with their descriptions.
    std::vector<TSinkInfo> SinkInfos();
    // The server's name of its default output; empty without a server.
    std::string DefaultSink();
    bool SetSourcePort(const std::string &source, const std::string &port);

    pa_threaded_mainloop *Loop() const { return FLoop; }
    pa_context *Context() const { return FContext; }

    // Holds the main loop's lock: no callback of the loop runs while it is held.
    class TLock {
    public:
        explicit TLock(pa_threaded_mainloop *loop) : FLoop(loop) {
            pa_threaded_mainloop_lock(FLoop);
        }
        ~TLock() { pa_threaded_mainloop_unlock(FLoop); }
        TLock(const TLock &) = delete;
        TLock &operator=(const TLock &) = delete;

    private:
        pa_threaded_mainloop *FLoop;
    };

    // With the lock held: waits until the operation is done.
    void Wait(pa_operation *operation);

private:
    TPulseContext();
    void Disconnect();
    static void OnContextState(pa_context *context, void *self);

    std::mutex FConnectMutex;
    pa_threaded_mainloop *FLoop = nullptr;
    pa_context *FContext = nullptr;
};
