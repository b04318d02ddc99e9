// Reads a command's named arguments from an invocation, with the fixed
// rejection texts the pages rely on.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "shell/invocation.h"
#include "base/result.h"

namespace shell {

enum class ArgType { Text, Boolean, Number };

using ArgValue = std::variant<std::string, bool, double>;

// "invalid args `{key}` for command `{command}`: {reason}" on failure.
base::Result<ArgValue> read_command_arg(const Invocation& invocation, std::string_view command, std::string_view key,
                                  ArgType type);

// How the JSON reader names a value it did not expect: string "10",
// integer `1`, floating point `1.5`, boolean `true`, null, sequence, map.
std::string describe_json_value(const base::Json& value);

}  // namespace shell
