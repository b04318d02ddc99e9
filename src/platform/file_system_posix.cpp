/*
 * Implements the file-system helpers with raw POSIX descriptors, and a small owner closes each
 * descriptor on every return path. Writes and reads loop until all bytes are moved, retrying on
 * EINTR. Errors become strerror text with the numeric code appended. The temporary folder comes
 * from the standard library, and the config folder from environment variables checked for valid
 * UTF-8.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "base/encoding.h"

namespace platform {

namespace {

// Owns one descriptor; a negative value means none, so the owner of a failed open closes nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so a failing close is seen.
    int close() {
        const int rc = ::close(fd_);
        // Marked closed even when close fails, so the destructor never closes the descriptor a
        // second time.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::optional<NewFileError> write_new_file(const std::filesystem::path& path, std::string_view content,
                                           NewFileAccess access) {
    // The umask filters the mode, e.g. with umask 022 both 0600 and 0644 stay as they are.
    const mode_t mode = access == NewFileAccess::OwnerOnly ? 0600 : 0644;
    // O_CREAT with O_EXCL fails when anything already exists at the path, a symbolic link
    // included.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.get() < 0) return NewFileError{NewFileError::Step::Create, os_error_text(errno)};
    std::size_t written = 0;
    while (written < content.size()) {
        // write may move fewer bytes than asked, so the loop resumes from the count written so
        // far.
        const ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return NewFileError{NewFileError::Step::Write, os_error_text(errno)};
        }
        written += static_cast<std::size_t>(n);
    }
    // A failing close is reported as a Write error.
    if (file.close() != 0) return NewFileError{NewFileError::Step::Write, os_error_text(errno)};
    return std::nullopt;
}

base::Result<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return base::fail(os_error_text(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(os_error_text(errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

base::Result<std::filesystem::path> temp_folder() {
    std::error_code error;
    auto path = std::filesystem::temp_directory_path(error);
    if (error) return base::fail(os_error_text(error.value()));
    return path;
}

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::filesystem::path user_config_folder() {
    // Only absolute values count, as the base-directory rules ask.
    if (auto config = environment_text("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
        return path_from_utf8(*config);
    }
    if (auto home = environment_text("HOME"); home && home->starts_with('/')) {
        return path_from_utf8(*home) / ".config";
    }
    return {};
}

}  // namespace platform
