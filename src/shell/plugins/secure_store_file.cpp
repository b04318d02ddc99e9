/*
 * Implements the private-file secret store as two callbacks for the object store. The whole JSON
 * text is read as raw bytes and written to a temporary file created with owner-only permission.
 * That file is flushed to disk and renamed over the target. A file that cannot be opened reads as
 * nothing stored.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/plugins/secure_store.h"

namespace shell {

namespace {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written to a private temporary file, then renamed over the old one, so a
// crash never leaves half a store.
base::Result<void> write_private_file(const std::string& path, const std::string& text) {
    const std::filesystem::path target(path);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return base::fail("cannot create " + target.parent_path().string() + ": " + ec.message());
    ::chmod(target.parent_path().c_str(), 0700);
    const std::string temp = path + ".tmp";
    // Every failure after the temporary file may exist deletes it before reporting the reason.
    auto failed = [&](const std::string& reason) {
        ::unlink(temp.c_str());
        return base::fail("cannot write the secure store: " + reason);
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failed(std::strerror(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried, and a short write carries on from the first
        // unwritten byte.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return failed(reason);
        }
        written += static_cast<std::size_t>(n);
    }
    // Flushing before the rename keeps a crash from leaving the renamed file without its contents.
    if (::fsync(fd) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return failed(reason);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) return failed(std::strerror(errno));
    return {};
}

}  // namespace

std::unique_ptr<SecretStore> make_private_file_store(std::string path) {
    return make_object_store([path] { return read_file(path); },
                             [path](const std::string& text) { return write_private_file(path, text); });
}

}  // namespace shell
