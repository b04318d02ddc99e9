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

class PrivateFileStore final : public SecretStore {
public:
    explicit PrivateFileStore(std::string path) : path_(std::move(path)) {}

    Result<std::optional<std::string>> get(const std::string& key) override {
        auto values = load();
        if (!values) return fail(values.error());
        auto it = values.value().find(key);
        if (it == values.value().end() || !it->is_string()) return std::optional<std::string>();
        return std::optional<std::string>(it->get<std::string>());
    }

    Result<void> set(const std::string& key, const std::string& value) override {
        auto values = load();
        if (!values) return fail(values.error());
        values.value()[key] = value;
        return save(values.value());
    }

    Result<void> remove(const std::string& key) override {
        auto values = load();
        if (!values) return fail(values.error());
        if (values.value().erase(key) == 0) return {};
        return save(values.value());
    }

private:
    Result<Json> load() const {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return Json::object();
        std::ostringstream text;
        text << in.rdbuf();
        Json values = Json::parse(text.str(), nullptr, false);
        // A damaged file loses its values rather than blocking sign-in forever.
        if (values.is_discarded() || !values.is_object()) return Json::object();
        return values;
    }

    Result<void> save(const Json& values) const {
        const std::filesystem::path path(path_);
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
        ::chmod(path.parent_path().c_str(), 0700);
        const std::string temp = path_ + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return fail("cannot write the secure store: " + std::string(std::strerror(errno)));
        const std::string text = values.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::size_t written = 0;
        while (written < text.size()) {
            const auto n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                const std::string reason = std::strerror(errno);
                ::close(fd);
                ::unlink(temp.c_str());
                return fail("cannot write the secure store: " + reason);
            }
            written += static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            ::unlink(temp.c_str());
            return fail("cannot write the secure store: " + std::string(std::strerror(errno)));
        }
        if (::rename(temp.c_str(), path_.c_str()) != 0) {
            ::unlink(temp.c_str());
            return fail("cannot write the secure store: " + std::string(std::strerror(errno)));
        }
        return {};
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<SecretStore> make_private_file_store(std::string path) {
    return std::make_unique<PrivateFileStore>(std::move(path));
}

}  // namespace shell
