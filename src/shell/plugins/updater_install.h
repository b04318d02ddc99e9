// The platform half of installing an update, one file per installer kind.
// Only install_update calls it, with an artefact whose signature checked out.
#pragma once

#include <cstdint>
#include <span>

#include "shell/plugins/updater_manifest.h"
#include "base/result.h"

namespace shell {

// Blocks until the installer has ended.
base::Result<void> run_verified_installer(const UpdateManifest& update, std::span<const std::uint8_t> installer);

}  // namespace shell
