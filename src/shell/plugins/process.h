// Process control for the page: exit with a code, or restart the app.
#pragma once

#include <memory>

#include "shell/app.h"

namespace shell {
std::unique_ptr<Plugin> make_process_plugin();
}
