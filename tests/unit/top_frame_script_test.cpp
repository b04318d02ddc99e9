// The page script as a web view that injects into every frame gets it
// (WebView2), run in node with a window that is or is not the app's top frame.
#include "shell/page_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "shell/app.h"
#include "shell/platform.h"

namespace {

// Runs `script` in a fresh context whose window has that place and
// origin; returns what the window holds afterwards as __VELKARO__'s type.
std::string bridge_type_after(const std::string& script, bool top, const std::string& origin) {
    const auto file = std::filesystem::temp_directory_path() / ("velkaro-top-frame-" + std::to_string(getpid()) + ".js");
    std::ofstream(file) << script;
    const std::string harness =
        "const vm = require('node:vm'); const fs = require('node:fs');"
        "const [file, place, origin] = process.argv.slice(1);"
        "const w = { location: { origin } }; w.window = w; w.top = place === 'top' ? w : {};"
        "vm.createContext(w); vm.runInContext(fs.readFileSync(file, 'utf8'), w);"
        "process.stdout.write(typeof w.__VELKARO__);";
    const std::string command = std::string(VELKARO_NODE) + " -e \"" + harness + "\" " + file.string() + " " +
                                (top ? "top" : "frame") + " '" + origin + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    std::filesystem::remove(file);
    return out;
}

TEST(TopFrameScript, TheBridgeActsOnlyInTheAppsOwnTopFrame) {
    const shell::App app(shell::AppContext{}, {}, nullptr, nullptr, nullptr);
    const auto script = shell::top_frame_script(app, shell::page_start_script(app, "main", "(t) => t"));
    const struct {
        bool top;
        const char* origin;
        const char* expected;
    } rows[] = {
        {true, "app://localhost", "object"},
        {false, "app://localhost", "undefined"},
        {true, "app://localhost.evil.com", "undefined"},
        {true, "https://example.com", "undefined"},
        {false, "https://example.com", "undefined"},
        {true, "null", "undefined"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(bridge_type_after(script, row.top, row.origin), row.expected)
            << (row.top ? "top frame of " : "subframe of ") << row.origin;
    }
}

}  // namespace
