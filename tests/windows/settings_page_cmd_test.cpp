// Settings pages open through the system's cmd.exe whatever PATH holds. The
// "page" here is a batch file that leaves a mark: only a real command
// interpreter's start command runs it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/audio_permissions.h"
#include "system_path_rows.h"

namespace {

namespace fs = std::filesystem;

TEST(SettingsPageWin32, OpensThroughTheSystemsCmdWhateverPathHolds) {
    const fs::path folder = fs::temp_directory_path() / ("velkaro-cmd-test-" + std::to_string(GetCurrentProcessId()));
    const auto rows = wintest::path_rows(folder, L"cmd.exe");
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path marker = folder / ("opened-" + std::to_string(n));
        const fs::path page = folder / ("page-" + std::to_string(n++) + ".bat");
        std::ofstream(page) << "@echo opened> \"" << marker.string() << "\"\r\n";
        {
            wintest::ScopedPath path(row.path);
            auto opened = desktop::open_settings_page(page.string());
            if (!opened) {
                ADD_FAILURE() << opened.error();
                continue;
            }
        }
        // start returns before the page has run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(fs::exists(marker)) << "the page was not opened";
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
