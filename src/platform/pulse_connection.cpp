#include "platform/pulse_connection.h"

namespace platform {

namespace {

void on_context_state(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

base::Result<std::unique_ptr<PulseConnection>> PulseConnection::open(const char* client_name, const char* thread_name) {
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->loop_ = pa_threaded_mainloop_new();
    if (!connection->loop_) return base::fail("cannot create the PulseAudio main loop");
    if (thread_name) pa_threaded_mainloop_set_name(connection->loop_, thread_name);
    connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), client_name);
    if (!connection->context_) return base::fail("cannot create the PulseAudio context");
    pa_context_set_state_callback(connection->context_, on_context_state, connection->loop_);
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return base::fail(pa_strerror(pa_context_errno(connection->context_)));
    }
    if (pa_threaded_mainloop_start(connection->loop_) < 0) return base::fail("cannot start the PulseAudio main loop");

    Lock lock(*connection);
    for (;;) {
        const auto state = pa_context_get_state(connection->context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return base::fail(connection->last_error());
        pa_threaded_mainloop_wait(connection->loop_);
    }
    return connection;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) pa_context_unref(context_);
    if (loop_) pa_threaded_mainloop_free(loop_);
}

void PulseConnection::wait_for(pa_operation* operation) const {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
}

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

}  // namespace platform
