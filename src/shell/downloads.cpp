/*
 * Turns the file name a page suggests for a download into a usable name, and reserves a fresh
 * empty file under it in the download folder. sanitize_download_name keeps only the last path
 * component and replaces reserved bytes, and also high bytes when the name is not valid UTF-8. It
 * then trims dots and spaces, escapes device names and caps the length while keeping a short
 * extension. reserve_download_file creates the folder, then tries the plain name and the numbered
 * names from numbered_download_name until one can be created as new. choose_download_folder runs
 * first, discard_download_file cleans up after a failure, and download_finished_payload builds the
 * page's event.
 */
#include "shell/downloads.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/file_system.h"
#include "base/encoding.h"

namespace shell {

namespace {

// Enough alternatives for any real folder; past this something is wrong.
constexpr int MAX_NUMBERED_NAMES = 10000;
// The limit includes the dot: name.size() - dot must be at most 16, so ".pdf" counts 4 bytes. A
// longer suffix is treated as part of the stem, so length capping and numbering act on the whole
// name.
constexpr std::size_t MAX_EXTENSION_BYTES = 16;
// Returned when nothing is left after sanitising, as for an empty suggestion, "..." or " . ".
constexpr std::string_view FALLBACK_NAME = "download";
// Names Windows gives to devices, whatever the extension.
constexpr std::array<std::string_view, 22> DEVICE_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Control bytes, DEL and the characters Windows forbids all become '_'. Bytes from 0x80 up pass
// here, so multibyte UTF-8 characters survive intact.
bool is_reserved_char(unsigned char c) {
    return c < 0x20 || c == 0x7f || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_device_name(std::string_view name) {
    // Only the part before the first dot is compared, so "con.txt" and "Con.tar.gz" both match
    // CON. The name's bytes are uppercased and compared against the uppercase table.
    const auto stem = name.substr(0, name.find('.'));
    return std::any_of(DEVICE_NAMES.begin(), DEVICE_NAMES.end(), [&](std::string_view device) {
        return stem.size() == device.size() &&
               std::equal(stem.begin(), stem.end(), device.begin(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == b;
               });
    });
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The extension with its dot, when the name has a short one after a stem.
std::size_t extension_start(std::string_view name) {
    const auto dot = name.rfind('.');
    // A name with no dot, or only a leading dot as in ".env", has no extension, and the function
    // returns name.size() so the extension slice is empty. "report.pdf" gives 6.
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > MAX_EXTENSION_BYTES) return name.size();
    return dot;
}

std::string trim_dots_and_spaces(std::string_view text) {
    const auto first = text.find_first_not_of(". ");
    // An empty input, or one made only of dots and spaces, yields an empty string. The caller
    // replaces it with the fallback name.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(". ");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
    // Both separators count, so "../../x.exe" becomes "x.exe" and "a\\b.txt" becomes "b.txt". A
    // trailing separator leaves an empty name, which ends as the fallback.
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    // Validity is judged once for the whole name. If any sequence is invalid, every byte from 0x80
    // up is replaced, so no part of a broken character is kept.
    const bool utf8 = base::is_valid_utf8(suggested);
    std::string name;
    for (const char ch : suggested) {
        const auto c = static_cast<unsigned char>(ch);
        name += is_reserved_char(c) || (!utf8 && c >= 0x80) ? '_' : ch;
    }
    // Leading dots would hide the file; trailing dots and spaces are
    // dropped by Windows and would name another file.
    name = trim_dots_and_spaces(name);
    if (name.empty()) return std::string(FALLBACK_NAME);
    // A leading "_" keeps the stem from equalling a device name, so "nul.txt" becomes "_nul.txt".
    // This happens before the length cap, which counts the added byte.
    if (is_device_name(name)) name.insert(0, "_");
    // Only the stem is shortened, so the extension survives. With a 250-byte name ending in
    // ".zip", the stem is cut to at most 196 bytes on a character boundary, for at most 200 in
    // all. Trimming again drops dots or spaces the cut left at the end.
    if (name.size() > MAX_DOWNLOAD_NAME_BYTES) {
        const std::string_view view(name);
        const auto ext = view.substr(extension_start(view));
        const auto stem = utf8_prefix(view.substr(0, view.size() - ext.size()), MAX_DOWNLOAD_NAME_BYTES - ext.size());
        name = trim_dots_and_spaces(std::string(stem) + std::string(ext));
    }
    return name;
}

// The number goes before the extension as extension_start finds it: "a.txt" with n 2 gives "a
// (2).txt", while ".env" gives ".env (2)".
std::string numbered_download_name(std::string_view name, int n) {
    const auto ext = extension_start(name);
    return std::string(name.substr(0, ext)) + " (" + std::to_string(n) + ")" + std::string(name.substr(ext));
}

base::Result<std::filesystem::path> choose_download_folder(const std::filesystem::path& system_folder,
                                                     const std::filesystem::path& home) {
    // An empty path means the caller knows no such folder, so the next choice is tried.
    if (!system_folder.empty()) return system_folder;
    if (!home.empty()) return home / "Downloads";
    return base::fail("No download folder is known");
}

base::Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested) {
    std::error_code error;
    // Succeeds without error when the folder already exists. Only a real failure stops the
    // reservation.
    std::filesystem::create_directories(folder, error);
    if (error) return base::fail("Cannot create the download folder: " + platform::os_error_text(error.value()));
    const auto name = sanitize_download_name(suggested);
    // n 0 tries the plain sanitised name; n 1 to 9999 try "name (n).ext" in turn.
    for (int n = 0; n < MAX_NUMBERED_NAMES; ++n) {
        const auto path = folder / platform::path_from_utf8(n == 0 ? name : numbered_download_name(name, n));
        // The empty file is written only if the path is free, and that creation is the
        // reservation. On failure, an existing path means the name is taken; otherwise the write
        // failed for some other reason.
        const auto failed = platform::write_new_file(path, {});
        if (!failed) return path;
        // Taken: try the next number. Any other failure ends the search.
        if (!std::filesystem::exists(path, error)) return base::fail("Cannot create the download file: " + failed->text);
    }
    // Reached only after all MAX_NUMBERED_NAMES candidates were found to exist.
    return base::fail("No free file name for " + name);
}

void discard_download_file(const std::filesystem::path& path) {
    std::error_code ignored;
    // Errors are swallowed: a file that is already gone, or cannot be removed, leaves nothing for
    // the caller to act on.
    std::filesystem::remove(path, ignored);
}

base::Json download_finished_payload(std::string_view requested, const base::Result<std::filesystem::path>& saved) {
    // "ok" mirrors the Result. Exactly one of "file" or "message" is added after it.
    base::Json payload{{"requested", std::string(requested)}, {"ok", saved.ok()}};
    if (saved) {
        // Only the file name goes to the page, never the folder it was saved in.
        payload["file"] = platform::path_text(saved.value().filename());
    } else {
        payload["message"] = saved.error();
    }
    return payload;
}

}  // namespace shell
