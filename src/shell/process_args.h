// The process's command line, recorded once by the entry point.
#pragma once

#include <string>
#include <vector>

namespace shell {

void set_process_arguments(std::vector<std::string> args);
// Arguments after the program name.
const std::vector<std::string>& process_arguments();
// The running executable's full path followed by the arguments.
std::vector<std::string> process_arguments_with_executable();

}  // namespace shell
