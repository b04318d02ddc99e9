/*
 * Keeps the arguments set_process_arguments records in one function-local static, read back as
 * they are or after the running executable's path.
 */
#include "shell/process_args.h"

#include "platform/child_process.h"

namespace shell {

namespace {
// Made on first use, whichever function calls first.
std::vector<std::string>& stored() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void set_process_arguments(std::vector<std::string> args) { stored() = std::move(args); }

const std::vector<std::string>& process_arguments() { return stored(); }

std::vector<std::string> process_arguments_with_executable() {
    std::vector<std::string> argv{platform::current_executable_path()};
    argv.insert(argv.end(), stored().begin(), stored().end());
    return argv;
}

}  // namespace shell
