// Windows: the steps between a verified installer's bytes and its start,
// apart so their guarantees can be tested on their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include <windows.h>

#include "base/result.h"
#include "shell/plugins/updater_manifest.h"

namespace shell {

// The access list (SDDL) the installer's folder is made with: protected,
// so nothing is inherited from the folders above, and only this user and
// SYSTEM may open it.
base::Result<std::wstring> protected_folder_access();

// Makes one folder with the attributes given; false, with the system's
// error in GetLastError, when it cannot.
using MakeFolder = std::function<bool(const std::filesystem::path& folder, SECURITY_ATTRIBUTES* attributes)>;
bool make_folder(const std::filesystem::path& folder, SECURITY_ATTRIBUTES* attributes);

// A new folder of a random name under `parent` (made as needed), with that
// access list.
base::Result<std::filesystem::path> make_protected_folder(const std::filesystem::path& parent,
                                                          const MakeFolder& make = make_folder);

// Writes `bytes` to the new file `file`, then holds it open, readable by
// others but neither writable nor deletable, checks that it reads back as
// `bytes`, and runs `use` (the version check and the start) while it holds
// it. A handle that may write would make the loader refuse to start it.
base::Result<void> with_sealed_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                    const std::function<base::Result<void>()>& use);

// The second half of with_sealed_file: holds the written `file` so, and
// runs `use` only when it reads back as `bytes`.
base::Result<void> seal_verified_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                      const std::function<base::Result<void>()>& use);

// Refuses, with a text for the page, a folder where no file can be made:
// the installer could not replace the program there.
base::Result<void> check_folder_writable(const std::filesystem::path& folder);

// run_verified_installer for the program in `program_folder`, which the
// installer is told to install into.
base::Result<void> hand_over_to_installer(const UpdateManifest& update, std::span<const std::uint8_t> installer,
                                          const std::filesystem::path& program_folder);

}  // namespace shell
