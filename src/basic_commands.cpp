// quit and debug_log: the two commands that need nothing but the process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "command_bodies.h"

CommandOutcome quit_command(CommandCall&) {
    // At once: no window closes and no session is told to stop.
    std::fflush(stderr);
    std::_Exit(0);
}

CommandOutcome debug_log_command(CommandCall& call) {
    std::string line = call.text(0);
    // One log line per message, whatever the page sent.
    for (auto& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    base::log_line("[ui] " + line);
    return base::Json(nullptr);
}
