// Linux: the system's package manager owns the installed files, so the
// app never replaces itself; a verified download stops here.
#include "shell/plugins/updater_install.h"

namespace shell {

base::Result<void> run_verified_installer(const UpdateManifest&, std::span<const std::uint8_t>) {
    return base::fail("On Linux, Velkaro is updated through the system's package manager");
}

}  // namespace shell
