// Start-up: assembles the application on the shell and runs it.
#pragma once

#include <functional>
#include <optional>

#include "shell/context.h"

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;

// Builds the context on its own thread with an 8 MiB stack and joins it.
// nullopt when the construction failed (its message is already written).
// Exits with 101 if the thread cannot be created.
std::optional<shell::AppContext> build_context_on_thread(
    shell::EmbeddedAssets assets,
    const std::function<shell::AppContext(shell::EmbeddedAssets)>& generate);

// Returns only when the event loop ends normally; every failure ends the
// process with exit code 101.
void run();
