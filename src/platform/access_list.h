// Access lists on Windows: the user this process runs as, and security
// attributes made from an access list's text (SDDL).
#pragma once

#include <windows.h>

#include <string>

#include "base/result.h"

namespace platform {

// The string form of the process token's user SID ("S-1-5-21-...").
base::Result<std::wstring> current_user_sid();

// Security attributes with the descriptor of `sddl`, for the creation of
// a file, folder or kernel object; freed with this.
class SddlAttributes {
public:
    static base::Result<SddlAttributes> from(const std::wstring& sddl);
    SddlAttributes(SddlAttributes&& other) noexcept : attributes_(other.attributes_) {
        other.attributes_.lpSecurityDescriptor = nullptr;
    }
    SddlAttributes& operator=(SddlAttributes&&) = delete;
    ~SddlAttributes() { LocalFree(attributes_.lpSecurityDescriptor); }
    SECURITY_ATTRIBUTES* get() { return &attributes_; }

private:
    explicit SddlAttributes(PSECURITY_DESCRIPTOR descriptor) : attributes_{sizeof attributes_, descriptor, FALSE} {}
    SECURITY_ATTRIBUTES attributes_;
};

}  // namespace platform
