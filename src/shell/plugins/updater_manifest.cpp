/*
 * Turns the feed's JSON text into an UpdateManifest and answers version questions over it.
 * parse_update_manifest reads each field through required_text or optional_text, so a missing,
 * null, empty or wrongly typed field ends as the page's sentence rather than an exception.
 * check_signed_file_name ties a version to the file named in a signature's trusted comment. No
 * state is kept between calls.
 */
#include "shell/plugins/updater_manifest.h"

#include <tuple>

#include <fmt/format.h>

#include "base/json.h"
#include "shell/plugins/updater_https.h"

namespace shell {

namespace {

// A text field; nullopt when absent or null, an error when of another type.
base::Result<std::optional<std::string>> optional_text(const base::Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    if (it == manifest.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return base::fail(std::string("The update manifest's ") + key + " is not a text");
    return std::optional<std::string>(it->get<std::string>());
}

base::Result<std::string> required_text(const base::Json& manifest, const char* key) {
    auto value = optional_text(manifest, key);
    if (!value) return base::fail(value.error());
    // An empty text counts as missing, so "version": "" fails as "has no version" before the
    // version parser sees it.
    if (!value.value() || value.value()->empty()) return base::fail(std::string("The update manifest has no ") + key);
    return std::move(*value.value());
}

}  // namespace

int compare_versions(const SemVer& a, const SemVer& b) {
    // std::tie compares field by field from the left, and only major, minor and patch take part:
    // 1.2.0 against 1.10.0 is decided at minor, where 2 < 10, giving -1.
    const auto left = std::tie(a.major, a.minor, a.patch);
    const auto right = std::tie(b.major, b.minor, b.patch);
    if (left < right) return -1;
    return left == right ? 0 : 1;
}

base::Result<void> check_signed_file_name(std::string_view trusted_comment, const SemVer& version) {
    std::optional<std::string_view> file;
    // Fields are separated by tabs; a later "file:" field replaces an earlier one, so the last one
    // counts.
    for (std::string_view rest = trusted_comment; !rest.empty();) {
        const auto end = rest.find('\t');
        const std::string_view field = rest.substr(0, end);
        if (field.starts_with("file:")) file = field.substr(5);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    if (!file || file->empty()) return base::fail("The update's signature names no file, so its version cannot be told");
    const std::string wanted = to_string(version);
    // A whole version: "0.2.21" is not found in "0.2.210", "10.2.21" or
    // "0.2.21.1", but is in "velkaro-0.2.21.exe".
    const std::string_view name = *file;
    const auto digit = [&](std::size_t i) { return i < name.size() && name[i] >= '0' && name[i] <= '9'; };
    // Every occurrence is tried, searching on from one past the last: with version 0.2.21 in
    // "10.2.21-0.2.21", the hit at index 1 follows a digit and fails, and the hit at index 8
    // follows '-' and ends the name, so it passes.
    for (auto at = name.find(wanted); at != std::string_view::npos; at = name.find(wanted, at + 1)) {
        const auto after = at + wanted.size();
        const bool starts = at == 0 || (!digit(at - 1) && name[at - 1] != '.');
        const bool ends = after == name.size() || (!digit(after) && !(name[after] == '.' && digit(after + 1)));
        if (starts && ends) return {};
    }
    return base::fail(fmt::format("The update's signed file {} is not version {}", *file, wanted));
}

base::Result<UpdateManifest> parse_update_manifest(std::string_view text) {
    // Parsed without exceptions: malformed text gives a discarded value, which the next line
    // checks.
    const base::Json manifest = base::Json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return base::fail("The update manifest is not a JSON object");
    auto version_text = required_text(manifest, "version");
    if (!version_text) return base::fail(version_text.error());
    const auto version = parse_semver(version_text.value());
    if (!version) return base::fail("The update manifest's version is not a version number: " + version_text.value());
    auto url = required_text(manifest, "url");
    if (!url) return base::fail(url.error());
    // The URL is only checked to be HTTPS; the manifest keeps the original text.
    if (auto https = parse_https_url(url.value()); !https) return base::fail(https.error());
    auto signature = required_text(manifest, "signature");
    if (!signature) return base::fail(signature.error());
    auto date = optional_text(manifest, "pub_date");
    if (!date) return base::fail(date.error());
    auto notes = optional_text(manifest, "notes");
    if (!notes) return base::fail(notes.error());
    // Checks run in field order, so the error reported is the first among version, url, signature,
    // pub_date and notes.
    return UpdateManifest{*version, std::move(date).value(), std::move(notes).value(), std::move(url).value(),
                          std::move(signature).value()};
}

}  // namespace shell
