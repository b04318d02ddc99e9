#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app_context.h"
#include "command_table.h"
#include "platform/thread.h"
#include "shell/app.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/process.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

void run() {
    shell::Builder builder;
    // Order matters: the single-instance check runs only after the plug-ins
    // before it are set up. Deep links come first, then the opener with its
    // link interception, process control and the updater; single instance
    // fifth and global shortcuts sixth.
    builder.plugin(shell::make_opener_plugin(/*intercept_links=*/true));
    builder.plugin(shell::make_process_plugin());
    builder.invoke_handler(invoke_handler);

    auto context = build_context_on_thread(velkaro_assets(), generate_app_context);
    if (!context) {
        std::fprintf(stderr, "vshell: the generated application context failed during its creation\n");
        std::fflush(stderr);
        std::_Exit(101);
    }
    auto status = builder.run(std::move(*context));
    if (!status) fatal("error while running vshell application: " + status.error());
}
