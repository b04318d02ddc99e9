// URL opening: hands addresses to the system's default handler, and adds
// the link-interception script to every page.
#pragma once

#include <memory>

#include "shell/app.h"

namespace shell {

std::unique_ptr<Plugin> make_opener_plugin(bool intercept_links);

// Opens a URL or path with the desktop's default handler, with no shell in
// between. Implemented per platform.
base::Result<void> open_with_default_handler(const std::string& target);

}  // namespace shell
