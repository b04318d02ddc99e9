// Builder::run lives with the platform backends, which it creates.
#include "shell/app.h"
#include "shell/platform.h"
#include "shell/process_args.h"

namespace shell {

// Builds the platform and hands the stored plug-ins, setup and handler to the App. The moves leave
// this Builder's copies moved-from.
base::Result<int> Builder::run(AppContext context) {
    PlatformOptions options;
    for (const auto& arg : process_arguments()) {
        // Any argument equal to "--automation" turns automation on. Other arguments are ignored
        // here.
        if (arg == "--automation") options.automation = true;
    }
    auto platform = Platform::create(options);
    if (!platform) return base::fail("no windowing platform available");
    App app(std::move(context), std::move(plugins_), std::move(setup_), std::move(handler_), std::move(platform));
    return app.run();
}

}  // namespace shell
