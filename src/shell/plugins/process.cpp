/*
 * Gives the page two process commands, both passed to the app: exit, which takes an optional
 * integer code that defaults to 0, and restart.
 */
#include "shell/plugins/process.h"

namespace shell {

namespace {

class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }

    bool handle(std::string_view command, Invocation& invocation) override {
        if (command == "exit") {
            int code = 0;
            if (const auto* args = std::get_if<base::Json>(&invocation.body); args && args->is_object()) {
                // A code that is absent or not an integer, or a body that is not an object, leaves
                // the code at 0.
                if (auto it = args->find("code"); it != args->end() && it->is_number_integer()) code = it->get<int>();
            }
            invocation.app->exit(code);
        }
        if (command == "restart") invocation.app->restart();
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell
