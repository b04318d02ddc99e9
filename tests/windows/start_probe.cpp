// velkaro.exe with the one seam of its fatal ends replaced: what the user
// would read in the message box is written to standard output instead,
// as "[notice] <text>", so a test can compare it with the log line.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "run.h"
#include "shell/fatal.h"
#include "shell/process_args.h"

int wmain(int argc, wchar_t** argv) {
    shell::set_fatal_notice([](const std::string& text) {
        std::printf("[notice] %s\n", text.c_str());
        std::fflush(stdout);
    });
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::utf16_to_utf8(argv[i]));
    shell::set_process_arguments(std::move(args));
    run();
    return 0;
}
