// Registering the "velkaro" URL scheme for the current user at every start,
// so a browser sign-in can come back to the app. Never fails the caller:
// outcomes are logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop {

inline constexpr std::string_view URL_SCHEME = "velkaro";

void register_url_scheme();

// The three registry-tool runs, each an argument list starting with "reg".
std::vector<std::vector<std::string>> url_scheme_reg_commands(std::string_view executable);

// "exit code: N", with N in hexadecimal (0x...) when its top bit is set.
std::string exit_status_text(int code);

// A desktop entry that opens scheme URLs with `executable`.
std::string url_handler_desktop_entry(std::string_view executable);

// One argument of a desktop entry's Exec key, quoted by its rules.
std::string desktop_exec_argument(std::string_view argument);

}  // namespace desktop
