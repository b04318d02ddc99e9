// The shell's own commands ("plugin:window|show", "plugin:event|emit", ...),
// answered on the UI thread after the grant check.
#pragma once

#include <string_view>

#include "shell/invocation.h"

namespace shell {

class App;

bool is_core_plugin(std::string_view plugin);
void handle_core_command(App& app, std::string_view plugin, std::string_view command, Invocation& invocation);

}  // namespace shell
