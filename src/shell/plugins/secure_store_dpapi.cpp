// Windows: values encrypted with DPAPI for the current user, kept in a file
// under the user's roaming application-data folder.
#include <windows.h>
#include <dpapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/utf16.h"
#include "shell/plugins/secure_store.h"

namespace shell {

namespace {

std::string last_error_text(const char* what) { return std::string(what) + " failed (" + std::to_string(GetLastError()) + ")"; }

// Seals or unseals bytes with DPAPI for the current user, with prompts forbidden. The API
// allocates the output buffer, which is copied into the returned string and then freed with
// LocalFree.
base::Result<std::string> protect(const std::string& plain, bool encrypt) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    const BOOL ok = encrypt ? CryptProtectData(&in, L"Velkaro", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                            : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return base::fail(last_error_text(encrypt ? "CryptProtectData" : "CryptUnprotectData"));
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return result;
}

// A missing file and one that cannot be unsealed both give nullopt, which the object store reads
// as nothing stored yet.
std::optional<std::string> read_sealed(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream blob;
    blob << in.rdbuf();
    auto plain = protect(blob.str(), false);  // another user's or a damaged file reads as empty
    if (!plain) return std::nullopt;
    return std::move(plain).value();
}

base::Result<void> write_sealed(const std::filesystem::path& path, const std::string& text) {
    auto blob = protect(text, true);
    if (!blob) return base::fail(blob.error());
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return base::fail("cannot create the secure store folder: " + ec.message());
    // The sealed bytes go to "<path>.tmp" first and replace the real file only after a full write.
    // For example, secure-store.bin is written as secure-store.bin.tmp, so a failed write leaves
    // the previous store as it was.
    auto temp = path;
    temp += L".tmp";
    {
        // The block closes the temporary file before MoveFileExW moves it over the target.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(blob.value().data(), static_cast<std::streamsize>(blob.value().size()));
        if (!out) return base::fail("cannot write the secure store");
    }
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return base::fail(last_error_text("MoveFileExW"));
    return {};
}

// Every value goes through DPAPI, so the private file is the sealed file.
std::unique_ptr<SecretStore> sealed_file_store(std::filesystem::path path) {
    // Both callbacks capture their own copy of the path, so the store does not depend on the
    // caller's variable.
    return make_object_store([path] { return read_sealed(path); },
                             [path](const std::string& text) { return write_sealed(path, text); });
}

}  // namespace

std::unique_ptr<SecretStore> make_platform_secret_store(const std::string& app_identifier) {
    std::filesystem::path base;
    if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata && *appdata) {
        base = appdata;
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return sealed_file_store(base / std::filesystem::path(app_identifier) / L"secure-store.bin");
}

// The path is UTF-8; a narrow path would go through the ANSI code page.
std::unique_ptr<SecretStore> make_private_file_store(std::string path) {
    return sealed_file_store(platform::utf8_to_utf16(path));
}

}  // namespace shell
