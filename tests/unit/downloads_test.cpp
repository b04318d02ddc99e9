/*
 * Tests how a suggested download name becomes a file on disk: sanitize_download_name strips
 * folders and unsafe characters, numbered_download_name puts " (n)" before the last extension,
 * choose_download_folder picks the folder, and reserve_download_file creates an empty file under
 * the first name not already taken. download_finished_payload turns the outcome into the JSON
 * reported back. Each filesystem test works in its own ScratchFolder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "shell/downloads.h"

namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        // The name rests on one random number; create_directories does not fail on an existing
        // folder, so a repeated number would reuse it.
        path_ = std::filesystem::temp_directory_path() / ("velkaro-downloads-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content) {
    // Binary mode keeps the bytes exact; the temporary stream is closed at the end of the
    // statement, before the file is read.
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SanitizeDownloadName, KeepsTheNameInsideTheFolder) {
    // Only the part after the last slash or backslash is kept and leading dots plus trailing dots
    // and spaces are trimmed, so "../../.bashrc" becomes "bashrc"; a name left empty, "." or ".."
    // becomes "download". Each of <>:"|?*, each control character and each invalid UTF-8 byte
    // becomes "_". Reserved device names get a leading "_" in any case and with any extension, as
    // "Com1.tar.gz" shows, while a longer word such as CONSOLE is left alone.
    const struct {
        std::string suggested, want;
    } cases[] = {
        {"interview-analysis-1765700000123.html", "interview-analysis-1765700000123.html"},
        {"../../.bashrc", "bashrc"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"/etc/passwd", "passwd"},
        {"C:\\Windows\\win.ini", "win.ini"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"dir/", "download"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {std::string("line\nbreak\ttab\x7f.txt"), "line_break_tab_.txt"},
        {"name. . .", "name"},
        {"  spaced.txt  ", "spaced.txt"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"Com1.tar.gz", "_Com1.tar.gz"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
        {"bad\xff\xfe.txt", "bad__.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::sanitize_download_name(c.suggested), c.want) << c.suggested;
    }
}

TEST(SanitizeDownloadName, ShortensLongNamesOnACharacterBoundaryKeepingTheExtension) {
    std::string long_stem;
    // The stem is 300 bytes; the result must fit MAX_DOWNLOAD_NAME_BYTES, end on a whole two-byte
    // character and keep ".html".
    for (int i = 0; i < 150; ++i) long_stem += "\xc3\xa9";  // two bytes each
    const auto name = shell::sanitize_download_name(long_stem + ".html");
    EXPECT_LE(name.size(), shell::MAX_DOWNLOAD_NAME_BYTES);
    EXPECT_TRUE(name.ends_with("\xc3\xa9.html")) << name;
}

TEST(NumberedDownloadName, GoesBeforeTheLastExtension) {
    const struct {
        std::string name;
        int n;
        std::string want;
    } cases[] = {
        {"report.html", 1, "report (1).html"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"README", 3, "README (3)"},
    };
    // Only the last extension follows the number, so "archive.tar.gz" with 2 gives "archive.tar
    // (2).gz"; a name without a dot gets the number at its end.
    for (const auto& c : cases) EXPECT_EQ(shell::numbered_download_name(c.name, c.n), c.want) << c.name;
}

TEST(ChooseDownloadFolder, PrefersTheSystemFolderThenTheHomeFolder) {
    EXPECT_EQ(shell::choose_download_folder("/data/Dl", "/home/u").value(), std::filesystem::path("/data/Dl"));
    // An empty system folder falls back to Downloads under home; with neither given there is no
    // folder.
    EXPECT_EQ(shell::choose_download_folder({}, "/home/u").value(), std::filesystem::path("/home/u") / "Downloads");
    EXPECT_FALSE(shell::choose_download_folder({}, {}));
}

TEST(ReserveDownloadFile, NeverReplacesAnExistingFile) {
    ScratchFolder folder;
    write_file(folder.path() / "r.html", "first");
    write_file(folder.path() / "r (1).html", "second");
    // r.html and r (1).html exist, so the search reaches (2); the reserved file exists empty,
    // which makes the next call for the same name go on to (3), and the old files keep their
    // contents.
    const auto reserved = shell::reserve_download_file(folder.path(), "r.html");
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(reserved.value(), folder.path() / "r (2).html");
    EXPECT_TRUE(std::filesystem::is_regular_file(reserved.value()));
    EXPECT_EQ(std::filesystem::file_size(reserved.value()), 0u);
    EXPECT_EQ(read_file(folder.path() / "r.html"), "first");
    EXPECT_EQ(read_file(folder.path() / "r (1).html"), "second");
    // A second download under the same name gets yet another file.
    EXPECT_EQ(shell::reserve_download_file(folder.path(), "r.html").value(), folder.path() / "r (3).html");
}

TEST(ReserveDownloadFile, CreatesTheFolderAndStaysInsideIt) {
    ScratchFolder folder;
    const auto downloads = folder.path() / "Downloads";
    // The missing folder is created, and "../../escape.html" is cut to escape.html inside it.
    const auto reserved = shell::reserve_download_file(downloads, "../../escape.html");
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(reserved.value(), downloads / "escape.html");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "escape.html"));
}

TEST(ReserveDownloadFile, AFolderInTheWayIsSkippedAndAnUnusableFolderFails) {
    ScratchFolder folder;
    // A folder named taken.txt counts as taken, so the result is "taken (1).txt".
    std::filesystem::create_directories(folder.path() / "taken.txt");
    EXPECT_EQ(shell::reserve_download_file(folder.path(), "taken.txt").value(), folder.path() / "taken (1).txt");
    write_file(folder.path() / "file", "x");
    // A regular file given as the folder makes folder creation fail with the "Cannot create the
    // download folder: " prefix.
    const auto refused = shell::reserve_download_file(folder.path() / "file", "a.txt");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Cannot create the download folder: ")) << refused.error();
}

TEST(DownloadFinishedPayload, NamesTheSavedFileOrTheFailure) {
    // Both payloads echo the requested name; success reports only the saved file's name, not its
    // folder, and failure carries the error message.
    const base::Result<std::filesystem::path> saved(std::filesystem::path("/home/u/Downloads/r (1).html"));
    EXPECT_EQ(shell::download_finished_payload("r.html", saved),
              (base::Json{{"requested", "r.html"}, {"ok", true}, {"file", "r (1).html"}}));
    const base::Result<std::filesystem::path> failed(base::fail("Disk full"));
    EXPECT_EQ(shell::download_finished_payload("r.html", failed),
              (base::Json{{"requested", "r.html"}, {"ok", false}, {"message", "Disk full"}}));
}

}  // namespace
