// The set-up hook against the stand-in runtime: the scheme's registration
// (three runs of reg.exe at every start) must not hold up the first page.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "app_context.h"
#include "desktop/shell_hooks.h"
#include "shell/app.h"
#include "shell/webview_host.h"
#include "stand_in_control.h"

shell::EmbeddedAssets fixture_assets();

namespace {

// Handles this thread's messages until `done` holds or the limit passes.
bool pump_until(const std::function<bool()>& done, ULONGLONG within_ms) {
    const ULONGLONG limit = GetTickCount64() + within_ms;
    MSG message;
    while (!done() && GetTickCount64() < limit) {
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
    }
    return done();
}

TEST(SchemeRegistrationAtStart, TheFirstPageIsRequestedBeforeTheRegistrationEnds) {
    stand_in_reset();
    auto context = generate_app_context({});
    context.assets = fixture_assets();
    // The registration runs until the test lets it end, or for 20 s: a page
    // that waited for it shows after that at the soonest.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> registered = false;
    bool page_first = false;
    shell::App app(
        std::move(context), {},
        [&](shell::App& running) -> base::Result<void> {
            auto ready = desktop::set_up_with(running, [&] {
                WaitForSingleObject(release, 20000);
                registered = true;
            });
            HWND main = static_cast<HWND>(running.get_window("main")->native_handle());
            page_first = pump_until([&] { return registered || *stand_in_document_url(main) != '\0'; }, 30000) &&
                         !registered;
            SetEvent(release);
            EXPECT_TRUE(pump_until([&] { return registered.load(); }, 30000));
            PostQuitMessage(0);
            return ready;
        },
        nullptr,
        shell::create_win32_platform({}, [](shell::App& app, const shell::PlatformOptions& options) {
            return shell::create_webview_environment(app, options);
        }));
    auto status = app.run();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(page_first) << "the first page waited for the registration";
    CloseHandle(release);
    stand_in_reset();
}

}  // namespace
