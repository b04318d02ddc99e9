// Stands in for velkaro.exe inside the installers of the hand-over test:
// built once per version (its version resource and the version it reports
// come from PROBE_VERSION_*). It runs what the page runs in the real app,
// through the real updater and process plug-ins: a check, and for an offer
// download_and_install, then restart. Each step is appended as a line to the
// file VELKARO_TEST_HANDOVER_LOG names ("0.2.20 started", "0.2.20 offered
// 0.2.21", "0.2.20 handed over", ...); stderr goes to that file + ".stderr".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "app_context.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "shell/platform.h"
#include "shell/plugins/process.h"
#include "shell/plugins/updater.h"

namespace {

const shell::SemVer VERSION{PROBE_VERSION_MAJOR, PROBE_VERSION_MINOR, PROBE_VERSION_PATCH};

std::wstring log_path() {
    const wchar_t* path = _wgetenv(L"VELKARO_TEST_HANDOVER_LOG");
    return path ? path : L"";
}

void log_step(const std::string& step) {
    if (FILE* out = _wfopen(log_path().c_str(), L"ab")) {
        const std::string line = shell::to_string(VERSION) + " " + step + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
    }
}

// No windows and no event loop: the plug-ins need only the context.
class HeadlessPlatform final : public shell::Platform {
public:
    base::Result<void> init(shell::App&) override { return {}; }
    base::Result<std::unique_ptr<shell::Window>> create_window(shell::App&, const shell::WindowConfig&,
                                                                const std::string&) override {
        return base::fail("no windows here");
    }
    int run_loop() override { return 0; }
    void quit_loop(int) override {}
    // Progress events for a page that is not there.
    void post(std::function<void()>) override {}
    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

private:
    std::thread::id ui_thread_ = std::this_thread::get_id();
};

// One plug-in command as the page sends it, and its answer.
std::pair<bool, base::Json> call(shell::App& app, const char* plugin, const char* command, base::Json args) {
    std::promise<std::pair<bool, base::Json>> answered;
    shell::Invocation invocation;
    invocation.command = std::string("plugin:") + plugin + "|" + command;
    invocation.body = std::move(args);
    invocation.window_label = "main";
    invocation.app = &app;
    invocation.responder = shell::Responder([&](bool ok, const base::Json& value) { answered.set_value({ok, value}); });
    if (!app.plugin(plugin)->handle(command, invocation)) return {false, "no such command"};
    return answered.get_future().get();
}

}  // namespace

int wmain() {
    const std::wstring stderr_path = log_path() + L".stderr";
    (void)_wfreopen(stderr_path.c_str(), L"ab", stderr);
    // Held for the process's life, like the app's single-instance mutex: a
    // version started while the one before still runs would find it.
    platform::UniqueHandle alive(CreateMutexW(nullptr, FALSE, L"Local\\velkaro-handover-probe"));
    log_step(GetLastError() == ERROR_ALREADY_EXISTS ? "started beside a running version" : "started");
    auto context = generate_app_context({});
    context.windows.clear();
    context.version = VERSION;
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(shell::make_process_plugin());
    plugins.push_back(shell::make_updater_plugin());
    shell::App app(std::move(context), std::move(plugins), nullptr, nullptr, std::make_unique<HeadlessPlatform>());
    if (auto ran = app.run(); !ran) {
        log_step("could not set up: " + ran.error());
        return 1;
    }
    const auto [checked, offer] = call(app, "updater", "check", base::Json::object());
    if (!checked) {
        log_step("check failed: " + offer.get<std::string>());
        return 1;
    }
    if (offer.is_null()) {
        log_step("up to date");
        return 0;
    }
    log_step("offered " + offer["version"].get<std::string>());
    const auto [installed, error] = call(app, "updater", "download_and_install", base::Json{{"onEvent", 1u}});
    if (!installed) {
        log_step("install failed: " + error.get<std::string>());
        return 0;
    }
    log_step("handed over");
    // Ends only once the installer runs, so its wait has a process to wait for.
    for (int i = 0; i < 300; ++i) {
        platform::UniqueHandle installer(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\com.velkaro.app-installer"));
        if (installer) break;
        Sleep(100);
    }
    // Exits, since the installer starts the new version; never answers.
    call(app, "process", "restart", base::Json::object());
    log_step("still running after restart");
    return 1;
}
