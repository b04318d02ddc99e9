/*
 * Parses and prints three-part version numbers for the application context, rejecting anything
 * outside the strict MAJOR.MINOR.PATCH form.
 */
#include "shell/context.h"

#include <charconv>

namespace shell {

std::optional<SemVer> parse_semver(std::string_view text) {
    unsigned parts[3] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const auto end = i < 2 ? text.find('.', pos) : text.size();
        if (end == std::string_view::npos || end == pos) return std::nullopt;
        const auto piece = text.substr(pos, end - pos);
        // "0" alone is allowed, but "01" is rejected.
        if (piece.size() > 1 && piece[0] == '0') return std::nullopt;
        // from_chars rejects signs, so "-1" and "+1" fail. Values too large for unsigned fail with
        // result_out_of_range.
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
        if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
        pos = end + 1;
    }
    return SemVer{parts[0], parts[1], parts[2]};
}

// Prints the parts with no padding, so {1, 0, 12} becomes "1.0.12".
std::string to_string(const SemVer& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace shell
