/*
 * Opens a PulseAudio context whose callbacks run on a loop thread, and blocks until the context is
 * ready. It relies on the loop's lock and its wait/signal pair: the state callback only signals,
 * and the waiter reads the state again. Teardown disconnects under the lock, stops the loop
 * thread, and only then frees the context.
 */
#include "platform/pulse_connection.h"

namespace platform {

namespace {

// Runs on the loop thread at each state change and only wakes the waiter.
void on_context_state(pa_context*, void* userdata) { static_cast<PulseLoop*>(userdata)->signal(); }

}  // namespace

base::Result<std::unique_ptr<PulseConnection>> PulseConnection::open(const char* client_name, const char* thread_name) {
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    auto loop = PulseLoop::create();
    if (!loop) return base::fail(loop.error());
    connection->loop_ = std::move(loop.value());
    connection->context_ = pa_context_new(connection->loop_->api(), client_name);
    if (!connection->context_) return base::fail("cannot create the PulseAudio context");
    pa_context_set_state_callback(connection->context_, on_context_state, connection->loop_.get());
    // With PA_CONTEXT_NOAUTOSPAWN no server is started, so connecting fails when none is running.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return base::fail(pa_strerror(pa_context_errno(connection->context_)));
    }
    if (auto started = connection->loop_->start(thread_name); !started) return base::fail(started.error());

    Lock lock(*connection);
    for (;;) {
        const auto state = pa_context_get_state(connection->context_);
        if (state == PA_CONTEXT_READY) break;
        // Any failed or terminated state ends the wait with the context's error text.
        if (!PA_CONTEXT_IS_GOOD(state)) return base::fail(connection->last_error());
        connection->wait();
    }
    return connection;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        {
            Lock lock(*this);
            // The callback is removed before disconnecting, so it no longer signals the loop that
            // is about to stop.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    if (loop_) loop_->stop();
    if (context_) pa_context_unref(context_);
    // loop_ goes last: it calls the destroy callbacks of what the context freed.
}

void PulseConnection::wait_for(pa_operation* operation) const {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) loop_->wait();
    pa_operation_unref(operation);
}

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

}  // namespace platform
