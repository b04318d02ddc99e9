/*
 * Runs the application-context generator on its own named thread with a set stack size and joins
 * it. Any throw is logged and yields an empty result. If that thread cannot be started, the
 * process ends instead of falling back.
 */
#include <exception>

#include "base/log.h"
#include "platform/thread.h"
#include "run.h"
#include "shell/fatal.h"

std::optional<shell::AppContext> build_context_on_thread(
    shell::EmbeddedAssets assets, const std::function<shell::AppContext(shell::EmbeddedAssets)>& generate) {
    // Stays empty unless generate returns normally, which is how the caller learns it failed.
    std::optional<shell::AppContext> context;
    auto started = platform::run_on_thread_and_join("vshell-context", CONTEXT_THREAD_STACK_SIZE, [&] {
        try {
            context = generate(assets);
        } catch (const std::exception& error) {
            base::log_line(error.what());
        } catch (...) {
            // Whatever was thrown, the caller still gets its fixed line and 101.
            base::log_line("the application context threw a value that is not an exception");
        }
    });
    if (!started) shell::fatal_exit("unable to create thread with 8MiB stack");
    return context;
}

