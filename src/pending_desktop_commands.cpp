// Commands whose subsystem is not in this build yet answer with an error,
// so the page learns it at once instead of waiting.
#include "command_bodies.h"

namespace {
// Builds the failure each stub returns: the command's name followed by a fixed phrase, e.g.
// "capture_region is not available in this build yet".
CommandOutcome not_built(const char* name) {
    return shell::fail(std::string(name) + " is not available in this build yet");
}
}  // namespace

// Each handler ignores its call and fails at once with its own name in the text, so the reply
// names the command that was sent.
CommandOutcome write_temp_file_command(CommandCall&) { return not_built("write_temp_file"); }
CommandOutcome open_privacy_settings_command(CommandCall&) { return not_built("open_privacy_settings"); }
CommandOutcome capture_screenshot_command(CommandCall&) { return not_built("capture_screenshot"); }
CommandOutcome capture_region_command(CommandCall&) { return not_built("capture_region"); }
CommandOutcome start_snip_mode_command(CommandCall&) { return not_built("start_snip_mode"); }
CommandOutcome end_snip_mode_command(CommandCall&) { return not_built("end_snip_mode"); }
CommandOutcome focus_main_window_command(CommandCall&) { return not_built("focus_main_window"); }
CommandOutcome read_config_file_command(CommandCall&) { return not_built("read_config_file"); }
CommandOutcome toggle_invisibility_command(CommandCall&) { return not_built("toggle_invisibility"); }
// The audio permission pair fails like the rest, so neither a check nor a request reports success
// in this build.
CommandOutcome check_audio_permissions_command(CommandCall&) { return not_built("check_audio_permissions"); }
CommandOutcome request_audio_permissions_command(CommandCall&) { return not_built("request_audio_permissions"); }
