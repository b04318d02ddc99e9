// Windows: the steps between a verified installer's bytes and its start,
// apart so their guarantees can be tested on their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "base/result.h"

namespace shell {

// The access list (SDDL) the installer's folder is made with: protected,
// so nothing is inherited from the folders above, and only this user and
// SYSTEM may open it.
base::Result<std::wstring> protected_folder_access();

// A new folder of a random name under `parent` (made as needed), with that
// access list.
base::Result<std::filesystem::path> make_protected_folder(const std::filesystem::path& parent);

// Writes `bytes` to the new file `file`, then holds it open, readable by
// others but neither writable nor deletable, checks that it reads back as
// `bytes`, and runs `use` (the version check and the start) while it holds
// it. A handle that may write would make the loader refuse to start it.
base::Result<void> with_sealed_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                    const std::function<base::Result<void>()>& use);

// Refuses, with a text for the page, a folder where no file can be made:
// the installer could not replace the program there.
base::Result<void> check_folder_writable(const std::filesystem::path& folder);

}  // namespace shell
