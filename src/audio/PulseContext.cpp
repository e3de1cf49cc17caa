/*
 * Queries a PulseAudio server synchronously over its asynchronous API, sharing one threaded main
 * loop and one context. Each query calls Connect, takes the loop's lock, starts an operation with
 * a callback and a state struct on its own stack, then sleeps in Wait. The callbacks run on the
 * loop's thread, fill the caller's result through that struct and signal the loop to wake the
 * waiter. Waiting releases the lock, which is what lets the callbacks run.
 */
#include "PulseContext.h"

#include <chrono>

namespace {

struct TSourceListState {
    TPulseContext *Owner;
    // Points into the stack of the waiting query, so Wait must not return while the callback can
    // still run.
    std::vector<TSourceInfo> *Result;
};

void OnSource(pa_context *, const pa_source_info *info, int eol, void *userdata) {
    auto *state = static_cast<TSourceListState *>(userdata);
    // A list callback runs once per entry and then once more with eol set: positive at the end,
    // negative on an error. Only that last call wakes the waiter; after an error the entries
    // gathered so far stay in the result.
    if (eol || !info) {
        pa_threaded_mainloop_signal(state->Owner->Loop(), 0);
        return;
    }
    TSourceInfo source;
    source.Name = info->name ? info->name : "";
    source.Description = info->description ? info->description : source.Name;
    source.Monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    // Both port vectors grow together, so one index names the same port in each.
    for (uint32_t i = 0; i < info->n_ports; ++i) {
        source.PortNames.emplace_back(info->ports[i]->name ? info->ports[i]->name : "");
        source.PortDescriptions.emplace_back(
            info->ports[i]->description ? info->ports[i]->description : source.PortNames.back());
    }
    state->Result->push_back(std::move(source));
}

struct TSinkListState {
    TPulseContext *Owner;
    std::vector<TSinkInfo> *Result;
};

void OnSink(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
    auto *state = static_cast<TSinkListState *>(userdata);
    if (eol || !info) {
        pa_threaded_mainloop_signal(state->Owner->Loop(), 0);
        return;
    }
    state->Result->push_back(
        {info->name ? info->name : "", info->description ? info->description : ""});
}

struct TServerState {
    TPulseContext *Owner;
    std::string *DefaultSink;
};

void OnServer(pa_context *, const pa_server_info *info, void *userdata) {
    auto *state = static_cast<TServerState *>(userdata);
    // Without server information or a default sink the string stays empty.
    if (info && info->default_sink_name)
        *state->DefaultSink = info->default_sink_name;
    pa_threaded_mainloop_signal(state->Owner->Loop(), 0);
}

void OnSuccess(pa_context *, int, void *loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}

} // namespace

TPulseContext &TPulseContext::Instance() {
    static TPulseContext instance;
    return instance;
}

TPulseContext::TPulseContext() {
    FLoop = pa_threaded_mainloop_new();
    if (FLoop)
        pa_threaded_mainloop_set_name(FLoop, "gv-sonido");
    // A null FLoop marks a loop that never ran: Connect then fails, and the destructor has nothing
    // to stop.
    if (FLoop && pa_threaded_mainloop_start(FLoop) < 0) {
        pa_threaded_mainloop_free(FLoop);
        FLoop = nullptr;
    }
}

TPulseContext::~TPulseContext() {
    if (!FLoop)
        return;
    // The context goes first, while its loop still runs; Disconnect has released the lock by the
    // time the loop is stopped, which must be called unlocked.
    Disconnect();
    pa_threaded_mainloop_stop(FLoop);
    pa_threaded_mainloop_free(FLoop);
}

void TPulseContext::OnContextState(pa_context *, void *self) {
    pa_threaded_mainloop_signal(static_cast<TPulseContext *>(self)->FLoop, 0);
}

void TPulseContext::Disconnect() {
    TLock lock(FLoop);
    if (FContext) {
        // Cleared first, so the disconnect's own state change does not call back.
        pa_context_set_state_callback(FContext, nullptr, nullptr);
        pa_context_disconnect(FContext);
        pa_context_unref(FContext);
        FContext = nullptr;
    }
}

bool TPulseContext::Connect() {
    if (!FLoop)
        return false;
    // Waiting for READY gives up the loop's lock, so that lock alone would let a second caller
    // replace a context still connecting.
    std::lock_guard guard(FConnectMutex);
    {
        TLock lock(FLoop);
        if (FContext && pa_context_get_state(FContext) == PA_CONTEXT_READY)
            return true;
    }
    Disconnect();
    TLock lock(FLoop);
    FContext = pa_context_new(pa_threaded_mainloop_get_api(FLoop), "Guardavoz");
    if (!FContext)
        return false;
    pa_context_set_state_callback(FContext, &TPulseContext::OnContextState, this);
    if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_context_unref(FContext);
        FContext = nullptr;
        return false;
    }
    // The state is read under the lock before each wait, so a change cannot slip by unnoticed
    // between the check and the sleep.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(FContext);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            pa_context_set_state_callback(FContext, nullptr, nullptr);
            pa_context_unref(FContext);
            FContext = nullptr;
            return false;
        }
        pa_threaded_mainloop_wait(FLoop);
    }
}

void TPulseContext::Wait(pa_operation *operation) {
    // Null means the request could not be started; the caller's result stays as it was.
    if (!operation)
        return;
    // The signal belongs to the whole loop, so a wake-up may come from another operation or a
    // context change; only the operation's own state ends the wait.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        // A server that dies mid-operation cancels it; the context state tells.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(FContext))) {
            // Once cancelled, the callback cannot run later with a pointer to a stack frame that
            // is gone.
            pa_operation_cancel(operation);
            break;
        }
        pa_threaded_mainloop_wait(FLoop);
    }
    pa_operation_unref(operation);
}

std::vector<TSourceInfo> TPulseContext::Sources() {
    std::vector<TSourceInfo> result;
    if (!Connect())
        return result;
    TLock lock(FLoop);
    TSourceListState state{this, &result};
    Wait(pa_context_get_source_info_list(FContext, OnSource, &state));
    return result;
}

std::vector<std::string> TPulseContext::Sinks() {
    std::vector<std::string> names;
    for (TSinkInfo &sink : SinkInfos())
        names.push_back(std::move(sink.Name));
    return names;
}

std::vector<TSinkInfo> TPulseContext::SinkInfos() {
    std::vector<TSinkInfo> result;
    if (!Connect())
        return result;
    TLock lock(FLoop);
    TSinkListState state{this, &result};
    Wait(pa_context_get_sink_info_list(FContext, OnSink, &state));
    return result;
}

std::string TPulseContext::DefaultSink() {
    std::string name;
    if (!Connect())
        return name;
    TLock lock(FLoop);
    TServerState state{this, &name};
    Wait(pa_context_get_server_info(FContext, OnServer, &state));
    return name;
}

bool TPulseContext::SetSourcePort(const std::string &source, const std::string &port) {
    if (!Connect())
        return false;
    TLock lock(FLoop);
    Wait(pa_context_set_source_port_by_name(FContext, source.c_str(), port.c_str(), OnSuccess,
                                            FLoop));
    return true;
}
