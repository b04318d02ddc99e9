// Linux: a desktop entry in the user's applications folder, made the
// default handler of x-scheme-handler/velkaro with xdg-mime. Desktops
// without xdg-utils get nothing, quietly.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "base/log.h"
#include "desktop/url_scheme.h"
#include "platform/child_process.h"

namespace desktop {

namespace {

constexpr const char* ENTRY_NAME = "velkaro-url-handler.desktop";

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (true) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

std::filesystem::path applications_folder() {
    if (auto data = platform::environment_text("XDG_DATA_HOME"); data && !data->empty()) {
        return platform::path_from_utf8(*data) / "applications";
    }
    return platform::path_from_utf8(platform::environment_text("HOME").value_or("")) / ".local" / "share" / "applications";
}

}  // namespace

void register_url_scheme() {
    if (!on_path("xdg-mime")) return;
    const std::string executable = platform::current_executable_path();
    if (executable.empty()) {
        base::log_line("[deep-link] Failed to get exe path: " + platform::os_error_text(errno));
        return;
    }
    const auto folder = applications_folder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto entry = folder / ENTRY_NAME;
    const auto staged = folder / (std::string(ENTRY_NAME) + ".new");
    std::filesystem::remove(staged, error);
    // Written aside and renamed over, so the entry is never seen half-written.
    if (auto failed = platform::write_new_file(staged, url_handler_desktop_entry(executable))) {
        base::log_line("[deep-link] Failed to write " + platform::path_text(entry) + ": " + failed->text);
        return;
    }
    std::filesystem::rename(staged, entry, error);
    if (error) {
        base::log_line("[deep-link] Failed to write " + platform::path_text(entry) + ": " + platform::os_error_text(error.value()));
        return;
    }
    auto ran = platform::run_and_wait({"xdg-mime", "default", ENTRY_NAME, "x-scheme-handler/velkaro"});
    if (!ran) {
        base::log_line("[deep-link] Failed to run xdg-mime: " + ran.error());
    } else if (ran.value() != 0) {
        base::log_line("[deep-link] xdg-mime exited with: " + exit_status_text(ran.value()));
    } else {
        base::log_line("[deep-link] Registered velkaro:// -> " + executable);
    }
}

}  // namespace desktop
