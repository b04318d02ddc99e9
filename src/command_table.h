// The application's commands: the table the front end calls by name, and
// the dispatcher the shell hands every non-shell invocation to.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/command_args.h"
#include "shell/invocation.h"
#include "base/json.h"
#include "base/result.h"

// A body's arguments, in the order of its table row.
struct CommandCall {
    shell::App* app = nullptr;  // set for commands whose row takes the app
    std::vector<shell::ArgValue> args;

    const std::string& text(std::size_t i) const { return std::get<std::string>(args.at(i)); }
    bool boolean(std::size_t i) const { return std::get<bool>(args.at(i)); }
    double number(std::size_t i) const { return std::get<double>(args.at(i)); }
};

// Null for success without a value, a string, or a record; or the failure text.
using CommandOutcome = base::Result<base::Json>;
using CommandBody = CommandOutcome (*)(CommandCall&);

struct ArgSpec {
    std::string_view key;
    shell::ArgType type;
};

struct CommandRow {
    std::string_view name;
    bool takes_app;
    std::array<ArgSpec, 4> args;
    std::size_t arg_count;
    CommandBody body;
};

std::span<const CommandRow> command_table();

// Runs a command of the table on the calling (UI) thread and answers it.
// Returns false, untouched, for any other name.
bool invoke_handler(shell::Invocation& invocation);
