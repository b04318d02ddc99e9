// Windows: the scheme's keys under HKCU\Software\Classes, written by three
// runs of reg.exe.
#include <fmt/core.h>

#include "base/log.h"
#include "desktop/url_scheme.h"
#include "platform/child_process.h"
#include "platform/windows_error.h"

namespace desktop {

void register_url_scheme() {
    const std::string executable = platform::current_executable_path();
    if (executable.empty()) {
        base::log_line("[deep-link] Failed to get exe path: " + platform::last_windows_error_text());
        return;
    }
    auto runs = url_scheme_reg_commands(executable);
    // The system's own, wherever PATH points.
    for (auto& run : runs) run[0] = platform::system_program("reg.exe");
    (void)platform::run_and_wait(runs[0]);
    (void)platform::run_and_wait(runs[1]);
    auto last = platform::run_and_wait(runs[2]);
    if (!last) {
        base::log_line("[deep-link] Failed to run reg.exe: " + last.error());
    } else if (last.value() != 0) {
        base::log_line("[deep-link] reg.exe exited with: " + exit_status_text(last.value()));
    } else {
        base::log_line(fmt::format("[deep-link] Registered velkaro:// -> {}", executable));
    }
}

}  // namespace desktop
