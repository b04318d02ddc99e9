// Where a download that a page starts is saved, and what the page is told
// when it ends. The web-view backends call these from their download
// callbacks (UI thread); nothing here keeps state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace shell {

// Sent to the page that started the download once it has ended, with
// {requested, ok, file} or {requested, ok: false, message}.
inline constexpr std::string_view DOWNLOAD_FINISHED_EVENT = "download-finished";

// A plain file name from what the page suggested: no folders, no "." or
// "..", no control or reserved characters, no device names, at most
// MAX_DOWNLOAD_NAME_BYTES. Never empty.
inline constexpr std::size_t MAX_DOWNLOAD_NAME_BYTES = 200;
std::string sanitize_download_name(std::string_view suggested);

// "name (n).ext": the n-th alternative to a name that is taken.
std::string numbered_download_name(std::string_view name, int n);

// The system's download folder when it names one, else "Downloads" in the
// home folder; fails when neither is known.
base::Result<std::filesystem::path> choose_download_folder(const std::filesystem::path& system_folder,
                                                     const std::filesystem::path& home);

// Creates the folder if needed and an empty file in it under the sanitised
// name, or the first free numbered name, and returns its path. The file is
// created as new, so an existing file is never replaced, even by a racing
// process; the web view then writes into this reservation.
base::Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested);

// Removes what a failed download left of its reservation.
void discard_download_file(const std::filesystem::path& path);

// The event's payload: `saved` is the file's path or the failure's text.
base::Json download_finished_payload(std::string_view requested, const base::Result<std::filesystem::path>& saved);

}  // namespace shell
