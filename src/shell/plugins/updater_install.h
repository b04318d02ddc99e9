// The platform half of installing an update, one file per installer kind.
// Only the updater calls it, with an artefact whose signature checked out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shell/plugins/updater_manifest.h"
#include "base/result.h"

namespace shell {

// Why no update can be installed here (the page is then offered none), or
// nullopt where one can.
std::optional<std::string_view> why_updates_cannot_install();

// Right after the signature checked out: binds the artefact to the
// manifest's version where its own version cannot be read from it (then the
// signed file name must carry it). Where it can, run_verified_installer
// reads it instead.
base::Result<void> check_signed_version(const UpdateManifest& update, std::string_view trusted_comment);

// At start-up: removes the folders earlier updates ran their installers from.
void remove_earlier_updates();

// Hands the app over to the installer: refuses one whose own version is not
// the manifest's, starts it without waiting, and returns once it runs. The
// installer waits for this process to end, replaces the files and starts
// the new version, so the app must exit next and not restart itself.
base::Result<void> run_verified_installer(const UpdateManifest& update, std::span<const std::uint8_t> installer);

}  // namespace shell
