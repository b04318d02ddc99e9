// The compiled-in application context: identity, windows, plug-in
// settings, grants and the embedded front end.
#pragma once

#include <span>
#include <string_view>

#include "shell/context.h"

// Builds the whole context from constants. A constant that does not parse
// is a broken build: it throws std::logic_error, which start-up turns into
// exit code 101.
shell::AppContext generate_app_context(shell::EmbeddedAssets assets);

// The resolved grants: sorted "plugin:<plug-in>|<command>" keys.
std::span<const std::string_view> granted_shell_commands();

// The embedded front-end files of this build (generated).
shell::EmbeddedAssets velkaro_assets();
