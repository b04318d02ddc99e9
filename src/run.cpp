#include "run.h"

#include "app_context.h"
#include "command_table.h"
#include "desktop/screen_grab.h"
#include "desktop/shell_hooks.h"
#include "platform/thread.h"
#include "shell/app.h"
#include "shell/fatal.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/process.h"
#include "shell/plugins/secure_store.h"
#include "shell/plugins/single_instance.h"
#include "shell/plugins/updater.h"

void run() {
    shell::Builder builder;
    // Order matters: the single-instance check runs only after the plug-ins
    // before it are set up. Deep links come first, then the opener with its
    // link interception, process control and the updater; single instance
    // fifth and global shortcuts sixth.
    builder.plugin(shell::make_deep_link_plugin());
    builder.plugin(shell::make_opener_plugin(/*intercept_links=*/true));
    builder.plugin(shell::make_process_plugin());
    builder.plugin(shell::make_updater_plugin());
    builder.plugin(shell::make_single_instance_plugin(desktop::forward_second_instance_deep_link));
    auto shortcuts = shell::make_global_shortcut_plugin({"Alt+Space", "Alt+D", "Alt+S"}, desktop::handle_global_shortcut,
                                                        shell::make_platform_shortcut_backend());
    if (!shortcuts) shell::fatal_exit("failed to build the global-shortcut plug-in: " + shortcuts.error());
    builder.plugin(std::move(shortcuts).value());
    // Ours, after the six: the sign-in session's protected store.
    builder.plugin(shell::make_secure_store_plugin(shell::make_platform_secret_store("com.velkaro.app")));
    builder.setup(desktop::setup_app);
    builder.invoke_handler(invoke_handler);
    desktop::install_screen_grabber(desktop::make_platform_screen_grabber());

    auto context = build_context_on_thread(velkaro_assets(), generate_app_context);
    if (!context) shell::fatal_exit("vshell: the generated application context failed during its creation");
    auto status = builder.run(std::move(*context));
    if (!status) shell::fatal_exit("error while running vshell application: " + status.error());
}
