// Linux: the system's package manager owns the installed files, so the
// app never replaces itself; a verified download stops here.
#include "shell/plugins/updater_install.h"

namespace shell {

namespace {
constexpr std::string_view PACKAGE_MANAGER = "On Linux, Velkaro is updated through the system's package manager";
}

std::optional<std::string_view> why_updates_cannot_install() { return PACKAGE_MANAGER; }

base::Result<void> check_signed_version(const UpdateManifest& update, std::string_view trusted_comment) {
    return check_signed_file_name(trusted_comment, update.version);
}

// No installer ever ran from here.
void remove_earlier_updates() {}

base::Result<void> run_verified_installer(const UpdateManifest&, std::span<const std::uint8_t>) {
    return base::fail(std::string(PACKAGE_MANAGER));
}

}  // namespace shell
