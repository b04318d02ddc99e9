#include "command_table.h"

#include "command_bodies.h"

namespace {

using shell::ArgType;

constexpr ArgSpec TEXT(std::string_view key) { return {key, ArgType::Text}; }
constexpr ArgSpec BOOLEAN(std::string_view key) { return {key, ArgType::Boolean}; }
constexpr ArgSpec NUMBER(std::string_view key) { return {key, ArgType::Number}; }

constexpr CommandRow row(std::string_view name, bool takes_app, CommandBody body) {
    return {name, takes_app, {}, 0, body};
}
template <class... Args>
constexpr CommandRow row(std::string_view name, bool takes_app, CommandBody body, Args... args) {
    return {name, takes_app, {args...}, sizeof...(Args), body};
}

constexpr bool APP = true;
constexpr bool NO_APP = false;

const auto COMMANDS = std::to_array<CommandRow>({
    row("quit", NO_APP, quit_command),
    row("debug_log", NO_APP, debug_log_command, TEXT("msg")),
    row("write_temp_file", NO_APP, write_temp_file_command, TEXT("filename"), TEXT("content")),
    row("open_privacy_settings", NO_APP, open_privacy_settings_command, TEXT("pane")),
    row("start_deepgram", APP, start_deepgram_command, TEXT("authToken"), TEXT("extraKeyterms")),
    row("stop_deepgram", NO_APP, stop_deepgram_command),
    row("start_interview_deepgram", APP, start_interview_deepgram_command, TEXT("authToken"), TEXT("extraKeyterms")),
    row("stop_interview_deepgram", NO_APP, stop_interview_deepgram_command),
    row("start_velk_interview_deepgram", APP, start_velk_interview_deepgram_command, TEXT("authToken"),
        TEXT("extraKeyterms")),
    row("stop_velk_interview_deepgram", NO_APP, stop_velk_interview_deepgram_command),
    row("set_audio_token", NO_APP, set_audio_token_command, TEXT("token")),
    row("capture_screenshot", APP, capture_screenshot_command),
    row("capture_region", APP, capture_region_command, NUMBER("x"), NUMBER("y"), NUMBER("w"), NUMBER("h")),
    row("start_snip_mode", APP, start_snip_mode_command),
    row("end_snip_mode", APP, end_snip_mode_command),
    row("focus_main_window", APP, focus_main_window_command),
    row("read_config_file", NO_APP, read_config_file_command, TEXT("filename")),
    row("toggle_invisibility", APP, toggle_invisibility_command, BOOLEAN("invisible")),
    row("check_audio_permissions", NO_APP, check_audio_permissions_command),
    row("request_audio_permissions", NO_APP, request_audio_permissions_command),
});

}  // namespace

std::span<const CommandRow> command_table() { return COMMANDS; }

bool invoke_handler(shell::Invocation& invocation) {
    const CommandRow* command = nullptr;
    for (const auto& candidate : COMMANDS) {
        if (candidate.name == invocation.command) {
            command = &candidate;
            break;
        }
    }
    if (!command) return false;

    CommandCall call;
    if (command->takes_app) call.app = invocation.app;
    for (std::size_t i = 0; i < command->arg_count; ++i) {
        const auto& spec = command->args[i];
        auto value = shell::read_command_arg(invocation, command->name, spec.key, spec.type);
        if (!value) {
            invocation.responder.reject(value.error());
            return true;
        }
        call.args.push_back(std::move(value).value());
    }

    auto outcome = command->body(call);
    if (outcome) {
        invocation.responder.resolve(outcome.value());
    } else {
        invocation.responder.reject(outcome.error());
    }
    return true;
}
