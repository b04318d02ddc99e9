#include "platform/child_process.h"
#include "shell/plugins/opener.h"

namespace shell {

base::Result<void> open_with_default_handler(const std::string& target) {
    // The target is one argument of xdg-open; no shell sees it.
    return platform::spawn_detached({"xdg-open", target});
}

}  // namespace shell
