// The Windows entry point: the C runtime hands over the arguments in
// UTF-16, which keeps any character the ANSI code page cannot hold.
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "run.h"
#include "shell/fatal.h"
#include "shell/process_args.h"

int wmain(int argc, wchar_t** argv) {
    // A GUI program: standard error is seen by nobody.
    shell::set_fatal_notice(shell::show_fatal_message_box);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::utf16_to_utf8(argv[i]));
    shell::set_process_arguments(std::move(args));
    run();
    return 0;
}
