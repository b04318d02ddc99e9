// The desktop rows of the command table: each body reads its arguments and
// calls the operation that does the work.
#include "audio/capture_device.h"
#include "command_bodies.h"
#include "desktop/audio_permissions.h"
#include "desktop/config_file.h"
#include "desktop/report_file.h"
#include "desktop/snip_mode.h"
#include "desktop/window_protection.h"

namespace {

CommandOutcome outcome(const base::Result<void>& result) {
    if (!result) return base::fail(result.error());
    return base::Json(nullptr);
}

CommandOutcome outcome(base::Result<std::string> result) {
    if (!result) return base::fail(result.error());
    return base::Json(std::move(result).value());
}

}  // namespace

CommandOutcome write_temp_file_command(CommandCall& call) {
    return outcome(desktop::write_temp_file(call.text(0), call.text(1)));
}

CommandOutcome open_privacy_settings_command(CommandCall& call) {
    return outcome(desktop::open_privacy_settings(call.text(0)));
}

CommandOutcome capture_screenshot_command(CommandCall& call) { return outcome(desktop::capture_screenshot(*call.app)); }

CommandOutcome capture_region_command(CommandCall& call) {
    return outcome(desktop::capture_region(*call.app, call.number(0), call.number(1), call.number(2), call.number(3)));
}

CommandOutcome start_snip_mode_command(CommandCall& call) { return outcome(desktop::start_snip_mode(*call.app)); }

CommandOutcome end_snip_mode_command(CommandCall& call) { return outcome(desktop::end_snip_mode(*call.app)); }

CommandOutcome focus_main_window_command(CommandCall& call) { return outcome(desktop::focus_main_window(*call.app)); }

CommandOutcome read_config_file_command(CommandCall& call) { return outcome(desktop::read_config_file(call.text(0))); }

CommandOutcome toggle_invisibility_command(CommandCall& call) {
    desktop::toggle_invisibility(*call.app, call.boolean(0));
    return base::Json(nullptr);
}

CommandOutcome check_audio_permissions_command(CommandCall&) {
    return desktop::check_audio_permissions(audio::default_audio_host(), desktop::system_registry());
}

CommandOutcome request_audio_permissions_command(CommandCall&) { return desktop::request_audio_permissions(); }
