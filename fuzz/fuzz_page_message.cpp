// What the UI thread does with a page's message before a command body runs:
// parse it, route it (the grant check for shell commands, the argument
// reader for application commands) and build the answer script.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app_context.h"
#include "command_table.h"
#include "shell/bridge.h"
#include "shell/grants.h"

namespace {

const shell::AppContext& context() {
    static const shell::AppContext built = generate_app_context({});
    return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = shell::parse_page_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto& message = parsed.value();
    if (message.refusal) {
        (void)shell::settle_script(message.id, false, *message.refusal);
        return 0;
    }
    shell::Invocation invocation;
    invocation.command = message.command;
    invocation.body = std::move(message.body);
    invocation.window_label = "main";
    const auto* args = std::get_if<base::Json>(&invocation.body);
    if (invocation.command.starts_with("plugin:")) {
        std::string url;
        if (args && args->is_object()) {
            if (auto it = args->find("url"); it != args->end() && it->is_string()) url = it->get<std::string>();
        }
        const auto decision = shell::check_grant(context().grants, invocation.command, "main", true, url);
        if (decision != shell::GrantDecision::Allowed) {
            (void)shell::grant_refusal_text(decision, invocation.command, "main");
        }
        // Events are copied and printed as scripts for every window.
        if (args && args->is_object()) {
            if (auto payload = args->find("payload"); payload != args->end()) {
                (void)shell::event_script("fuzz", *payload);
            }
        }
        return 0;
    }
    for (const auto& row : command_table()) {
        if (row.name != invocation.command) continue;
        for (std::size_t i = 0; i < row.arg_count; ++i) {
            (void)shell::read_command_arg(invocation, row.name, row.args[i].key, row.args[i].type);
        }
    }
    if (args) (void)shell::settle_script(message.id, true, *args);
    return 0;
}
