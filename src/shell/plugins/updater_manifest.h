// The update manifest the feed serves, and which of its versions is offered.
//
//   {"version": "0.2.21", "pub_date": "2026-12-01T09:00:00Z", "notes": "...",
//    "url": "https://.../Velkaro_0.2.21_x64-setup.exe", "signature": "<base64 of the .minisig file>"}
//
// Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "base/result.h"

namespace shell {

struct UpdateManifest {
    SemVer version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;        // the artefact; HTTPS only
    std::string signature;  // the signature file, base64
};

// Fails with the sentence the page shows when the manifest is unusable.
base::Result<UpdateManifest> parse_update_manifest(std::string_view text);

// Negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(const SemVer& a, const SemVer& b);

// The version binding where the artefact's own version cannot be read: the
// signature's trusted comment ("timestamp:...\tfile:<name>") must name a
// file whose name carries `version` (as in "Velkaro_0.2.21_x64-setup.exe").
// The signature covers the comment, so a feed cannot pass an older signed
// artefact off as a newer version.
base::Result<void> check_signed_file_name(std::string_view trusted_comment, const SemVer& version);

// Only a strictly newer version is an update: never the same, never older.
inline bool is_update(const SemVer& offered, const SemVer& running) { return compare_versions(offered, running) > 0; }

}  // namespace shell
