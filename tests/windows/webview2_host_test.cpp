// The real WebView2 host (webview_host_webview2.cpp) and Win32 platform,
// run under wine against the stand-in runtime beside this program: the app
// is started as the program starts it, and the test plays the runtime's part.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_context.h"
#include "build_settings.h"
#include "page_host_cases.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/downloads.h"
#include "shell/fatal.h"
#include "shell/platform.h"
#include "shell/webview_host.h"
#include "stand_in_control.h"

// The front end every run_app is given; the served-files test calls it again so that expected
// bodies come from the same table the app serves.
shell::EmbeddedAssets fixture_assets();

namespace {

using shell::App;

// Runs the loop's messages until `done` holds; false if it never does.
bool pump_until(const std::function<bool()>& done, ULONGLONG within_ms = 20000) {
    // GetTickCount64 does not wrap the way GetTickCount does. done() is tested before the
    // deadline, so a condition that already holds returns true even when within_ms is zero.
    const ULONGLONG limit = GetTickCount64() + within_ms;
    MSG message;
    while (!done()) {
        if (GetTickCount64() > limit) return false;
        // With nothing queued, it sleeps until any input arrives or 50 ms pass, so done() is
        // polled again at least that often without spinning. The deadline is checked once per
        // pass, so a wait can overrun it by about that much.
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        // Translated before dispatch, as a normal message loop does, so key messages also yield
        // their character messages.
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

// Handles whatever is queued now, without waiting.
void pump() {
    MSG message;
    // Unlike pump_until, this stops as soon as the queue is empty; work the host schedules for
    // later, such as a retry after a delay, is not waited for.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::vector<std::string> calls(HWND parent) {
    std::vector<std::string> out;
    // Each entry is copied out by index, so the vector is a snapshot: calls the host makes
    // afterwards do not appear in it.
    const size_t count = stand_in_call_count(parent);
    for (size_t i = 0; i < count; ++i) out.emplace_back(stand_in_call(parent, i));
    return out;
}

// Where the first call with this prefix is, or -1.
long first_call(HWND parent, std::string_view prefix) {
    const auto all = calls(parent);
    for (size_t i = 0; i < all.size(); ++i) {
        // A prefix match, so "Navigate(" finds the first navigation whatever its URL. The index
        // lets callers compare the order of two calls, and -1 for "never made" is what
        // EXPECT_GE(at, 0) turns into a presence check.
        if (all[i].starts_with(prefix)) return static_cast<long>(i);
    }
    return -1;
}

std::vector<std::string> document_scripts(HWND parent, StandInScripts which) {
    std::vector<std::string> out;
    // STAND_IN_SCRIPTS_INJECTED gives the scripts added for new documents, STAND_IN_SCRIPTS_RAN
    // the scripts run in the current one.
    const size_t count = stand_in_document_script_count(parent, which);
    for (size_t i = 0; i < count; ++i) out.emplace_back(stand_in_document_script(parent, which, i));
    return out;
}

// What reached the window's page: the scripts run in its current document.
std::vector<std::string> scripts_run(HWND parent) { return document_scripts(parent, STAND_IN_SCRIPTS_RAN); }

long count_calls(HWND parent, std::string_view call) {
    const auto all = calls(parent);
    // Counts whole entries that match exactly, unlike first_call's prefix match, so "Reload()"
    // counts only that call.
    return static_cast<long>(std::count(all.begin(), all.end(), call));
}

// Whether the document holds the window's bridge from its start.
bool has_bridge(HWND parent, const std::string& label) {
    // The expected script is rebuilt with the label and a sender that posts through
    // window.chrome.webview. A substring search is used because the injected script may hold more
    // than the bridge.
    const auto bridge = shell::bridge_script(label, "(text) => window.chrome.webview.postMessage(text)");
    for (const auto& script : document_scripts(parent, STAND_IN_SCRIPTS_INJECTED)) {
        if (script.find(bridge) != std::string::npos) return true;
    }
    return false;
}

// A command sent by the window's page and its answer, through its document.
void expect_round_trip(HWND parent, const std::string& label, int id) {
    // The echo handler in run_app answers with the args it was sent, so the expected answer is
    // settle_script(id, true, {"n":1}).
    const std::string message = R"({"id":)" + std::to_string(id) + R"(,"cmd":"echo","args":{"n":1}})";
    // TRUE posts the message as a string; the bridge test shows a non-string message is ignored.
    ASSERT_EQ(stand_in_post_message(parent, "app://localhost/index.html", message.c_str(), TRUE), S_OK) << label;
    // One pump is enough: the answer must already have run once the queued messages are handled.
    pump();
    const auto answers = scripts_run(parent);
    // Searched for rather than compared as the whole list, because earlier round trips or events
    // may already have run scripts in the same document.
    EXPECT_NE(std::find(answers.begin(), answers.end(), shell::settle_script(id, true, base::Json{{"n", 1}})),
              answers.end())
        << label << ": the page's command got no answer";
}

HWND window_of(App& app, std::string_view label) {
    auto* window = app.get_window(label);
    // nullptr when the app has no window with that label; otherwise the window's native handle,
    // which the Win32 platform gives as its HWND.
    return window ? static_cast<HWND>(window->native_handle()) : nullptr;
}

// The opener, as the app would have it, but recording instead of opening.
class RecordingOpener final : public shell::Plugin {
public:
    explicit RecordingOpener(std::vector<std::string>& opened) : opened_(opened) {}
    std::string_view name() const override { return "opener"; }
    bool handle(std::string_view command, shell::Invocation& invocation) override {
        // Declines every command but open_url.
        if (command != "open_url") return false;
        // The URL is recorded instead of opened, then the command is resolved with null so the
        // page's request still settles.
        opened_.push_back(std::get<base::Json>(invocation.body).at("url").get<std::string>());
        invocation.responder.resolve(nullptr);
        return true;
    }

private:
    std::vector<std::string>& opened_;
};

class WebView2HostTest : public testing::Test {
protected:
    // Resetting in SetUp and again in TearDown gives each test an empty call log and default
    // failure settings; tests that loop over rows also reset before each row.
    void SetUp() override { stand_in_reset(); }
    void TearDown() override {
        // An empty string means every call the host made was one the stand_in_ side answers.
        EXPECT_STREQ(stand_in_unserved_calls(), "") << "the host asked for what the stand-in does not serve";
        stand_in_reset();
    }

    using Scenario = std::function<void(App& app, HWND main, HWND snipper)>;

    // Runs the app with the context's two windows over the fixture front end;
    // `scenario` runs on the UI thread once both pages are loading, and the
    // loop ends after it.
    void run_app(const Scenario& scenario) {
        // The context generated here holds the two windows the scenarios use, "main" and
        // "snipper"; only its assets are replaced.
        auto context = generate_app_context({});
        context.assets = fixture_assets();
        std::vector<std::unique_ptr<shell::Plugin>> plugins;
        // The recording opener always comes first. extra_plugins_ is moved from, so plug-ins a
        // test adds are given only to the first run_app of that test.
        plugins.push_back(std::make_unique<RecordingOpener>(opened_));
        for (auto& plugin : extra_plugins_) plugins.push_back(std::move(plugin));
        // Answers "echo" with its own arguments and records the label of the window that sent it;
        // every other command is declined.
        auto handler = [this](shell::Invocation& invocation) {
            if (invocation.command != "echo") return false;
            invoked_.push_back(invocation.window_label);
            invocation.responder.resolve(std::get<base::Json>(invocation.body));
            return true;
        };
        App app(std::move(context), std::move(plugins),
                [&](App& running) -> base::Result<void> {
                    // Set before the scenario runs, so work that runs later can tell whether the
                    // set-up hook had started.
                    setup_ran_ = true;
                    HWND main = window_of(running, "main");
                    HWND snipper = window_of(running, "snipper");
                    // EXPECT rather than ASSERT, so the scenario and the PostQuitMessage after it
                    // still run when the pages never load.
                    EXPECT_TRUE(pump_until([&] { return loading(main) && loading(snipper); }))
                        << "the pages never started loading";
                    scenario(running, main, snipper);
                    PostQuitMessage(0);
                    return {};
                },
                handler, platform());
        auto status = app.run();
        // An ASSERT in a helper returns only from run_app; the calling test continues with its own
        // checks.
        ASSERT_TRUE(status) << status.error();
    }

    // The Win32 platform over the host with this test's timings.
    std::unique_ptr<shell::Platform> platform() {
        // The environment is built through a factory that passes timings_, so changes a test makes
        // to timings_ before calling run_app reach the host.
        return shell::create_win32_platform({}, [this](App& app, const shell::PlatformOptions& options) {
            return shell::create_webview_environment_with(app, options, timings_);
        });
    }

    // A page is loading once its first document exists.
    static bool loading(HWND parent) { return *stand_in_document_url(parent) != '\0'; }

    // Short waits, so that no test sits out the real ones; an unresponsive
    // page is judged by its reports alone unless a test sets a time.
    shell::WebViewTimings timings_ = [] {
        shell::WebViewTimings timings;
        // Three delays, so the busy-runtime tests allow three failures and expect three plus one
        // attempts.
        timings.retry_delays = {std::chrono::milliseconds(5), std::chrono::milliseconds(10),
                                std::chrono::milliseconds(20)};
        timings.browser_exit_wait = std::chrono::milliseconds(200);
        // Zero means the time a page has been unresponsive never holds a reload back; the count of
        // reports decides.
        timings.unresponsive_threshold = std::chrono::milliseconds(0);
        // A minute is far longer than any scenario runs.
        timings.crash_window = std::chrono::minutes(1);
        return timings;
    }();
    // Read by the work PostingPlugin posts, to tell whether it ran after the set-up hook.
    bool setup_ran_ = false;

    // Filled by a test before run_app and moved into the app after the recording opener.
    std::vector<std::unique_ptr<shell::Plugin>> extra_plugins_;
    // URLs the recording opener received, in order.
    std::vector<std::string> opened_;
    // Window labels of the echo commands that reached the app's handler, in order.
    std::vector<std::string> invoked_;
};

TEST_F(WebView2HostTest, ServesTheAppsFilesWithTheirContentTypes) {
    run_app([](App&, HWND main, HWND) {
        const auto assets = fixture_assets();
        for (const auto& [url, status, type] : page_host_cases::SERVED) {
            SCOPED_TRACE(url);
            StandInResponse response{};
            ASSERT_TRUE(stand_in_request(main, url, &response)) << "the host answers every app:// request";
            EXPECT_EQ(response.status, status);
            EXPECT_EQ(std::string(response.headers), std::string("Content-Type: ") + type);
            // The expected body is computed from the same asset table by serve_app_url, so only
            // the body is compared against it; status and header come from the row.
            const auto expected = shell::serve_app_url(assets.table, url);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(response.body), response.body_size), expected.body);
        }
        // Look-alikes of the app's origin get nothing of it.
        for (const auto& [url, path] : page_host_cases::REQUEST_PATHS) {
            if (path || !std::string_view(url).starts_with("app://")) continue;
            SCOPED_TRACE(url);
            StandInResponse response{};
            ASSERT_TRUE(stand_in_request(main, url, &response));
            EXPECT_EQ(response.status, 404);
        }
        // Other schemes are the runtime's own business.
        StandInResponse response{};
        // false: the host leaves the request unanswered for the runtime to handle.
        EXPECT_FALSE(stand_in_request(main, "https://example.com/", &response));
    });
}

TEST_F(WebView2HostTest, TheBridgeAnswersTheAppsPagesAndNoOther) {
    run_app([this](App&, HWND main, HWND snipper) {
        const std::string message = R"({"id":7,"cmd":"echo","args":{"x":1}})";
        const auto answer = shell::settle_script(7, true, base::Json{{"x", 1}});
        // Rows without a path are origins that are not the app's; a bridge message from a page
        // there must never reach the handler.
        for (const auto& [url, path] : page_host_cases::REQUEST_PATHS) {
            if (path) continue;
            ASSERT_EQ(stand_in_post_message(main, url, message.c_str(), TRUE), S_OK);
            pump();
            EXPECT_TRUE(invoked_.empty()) << "a page of " << url << " reached the app";
        }
        // A message that is no string is no bridge message.
        ASSERT_EQ(stand_in_post_message(main, "app://localhost/index.html", message.c_str(), FALSE), S_OK);
        pump();
        EXPECT_TRUE(invoked_.empty());
        // Nor does any answer script run in the page that sent it.
        EXPECT_TRUE(scripts_run(main).empty());

        ASSERT_EQ(stand_in_post_message(snipper, "app://localhost/index.html", message.c_str(), TRUE), S_OK);
        pump();
        // The same message from the app's own page in the snipper window does reach the handler,
        // once, with that window's label.
        EXPECT_EQ(invoked_, std::vector<std::string>{"snipper"});
        EXPECT_EQ(scripts_run(snipper), std::vector<std::string>{answer});
        EXPECT_TRUE(scripts_run(main).empty()) << "the answer goes to the page that asked";
    });
}

TEST_F(WebView2HostTest, NavigationStaysOnTheAppsPagesAndLinksGoToTheBrowser) {
    run_app([this](App&, HWND main, HWND) {
        for (const auto& row : page_host_cases::NAVIGATIONS) {
            SCOPED_TRACE(row.url);
            opened_.clear();
            if (row.kind == shell::NavigationKind::Navigation) {
                // The return value says whether the navigation goes ahead; it must only for rows
                // whose expected action is Load.
                EXPECT_EQ(stand_in_navigation(main, row.url, row.gesture) != FALSE,
                          row.expected == shell::NavigationAction::Load);
            } else {
                // A new-window request is always handled by the host, so the runtime never opens a
                // window itself; where the URL went is judged from opened_ below.
                EXPECT_TRUE(stand_in_new_window(main, row.url, row.gesture)) << "no window of the runtime's own";
            }
            // Counts only if the first URL recorded is this row's; each row clears opened_ first.
            const bool opened = !opened_.empty() && opened_.front() == row.url;
            EXPECT_EQ(opened, row.expected == shell::NavigationAction::OpenExternally);
        }
    });
}

std::filesystem::path downloads_folder() {
    PWSTR path = nullptr;
    // KF_FLAG_CREATE asks for the folder to be created if absent. On failure path stays null and
    // the result is an empty path, which the test asserts against.
    SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path);
    std::filesystem::path out(path ? path : L"");
    // The caller owns the returned string; CoTaskMemFree accepts null, so the failure path is
    // covered too.
    CoTaskMemFree(path);
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    // Read in binary so contents are compared byte for byte; a file that cannot be opened reads as
    // empty.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(WebView2HostTest, ADownloadIsSavedBesideAFileOfTheSameNameAndThePageHearsOfIt) {
    const auto folder = downloads_folder();
    ASSERT_FALSE(folder.empty());
    // The process id in the name keeps parallel test processes from sharing a file.
    const std::string name = "velkaro-host-test-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const auto existing = folder / name;
    std::filesystem::create_directories(folder);
    { std::ofstream(existing, std::ios::binary) << "kept"; }
    std::filesystem::path saved;
    run_app([&](App& app, HWND main, HWND) {
        app.set_listening("main", shell::DOWNLOAD_FINISHED_EVENT, true);
        // Proposed in another folder; the host must save it in Downloads under a name that does
        // not replace the existing file.
        const std::string proposed = "C:\\elsewhere\\" + name;
        // STAND_IN_DOWNLOAD_TAKEN: the host took the download over and gave it a path.
        ASSERT_EQ(stand_in_download(main, proposed.c_str()), STAND_IN_DOWNLOAD_TAKEN);
        saved = std::filesystem::path(stand_in_download_path(main));
        EXPECT_NE(saved, existing);
        EXPECT_EQ(saved.parent_path(), existing.parent_path());
        // Completes it successfully with the content "new"; the listening set above lets the
        // finished event reach the page.
        stand_in_finish_download(main, "new", TRUE);
        pump();
        // The payload holds the proposed file name and the path actually used.
        const auto finished = shell::event_script(shell::DOWNLOAD_FINISHED_EVENT,
                                                  shell::download_finished_payload(name, saved));
        // Exactly one script: the finished event, and nothing else ran in the page.
        EXPECT_EQ(scripts_run(main), std::vector<std::string>{finished});

        // An interrupted one leaves nothing behind.
        ASSERT_EQ(stand_in_download(main, proposed.c_str()), STAND_IN_DOWNLOAD_TAKEN);
        const std::filesystem::path partial(stand_in_download_path(main));
        EXPECT_TRUE(std::filesystem::exists(partial));
        // nullptr and FALSE report an interrupted download; its partial file must be gone by the
        // time the call returns.
        stand_in_finish_download(main, nullptr, FALSE);
        EXPECT_FALSE(std::filesystem::exists(partial));
    });
    // Checked after the run ends: the earlier file is unchanged and the saved one holds the
    // downloaded bytes. Both are then removed.
    EXPECT_EQ(read_file(existing), "kept");
    EXPECT_EQ(read_file(saved), "new");
    std::filesystem::remove(existing);
    std::filesystem::remove(saved);
}

std::filesystem::path local_app_data() {
    PWSTR path = nullptr;
    // No creation flag here: the path is only compared, never written.
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    std::filesystem::path out(path ? path : L"");
    CoTaskMemFree(path);
    return out;
}

TEST_F(WebView2HostTest, TheEnvironmentServesTheAppSchemeFromTheAppsDataFolder) {
    run_app([](App&, HWND, HWND) {
        EXPECT_EQ(std::string(stand_in_custom_schemes()), "app secure=1 authority=1 origins=app://localhost");
        // The whole path: the user's own local application data, in the folder named after the app.
        const auto expected = local_app_data() / "com.velkaro.app";
        // The path is printed on failure so the folder actually used is visible.
        EXPECT_EQ(std::filesystem::path(stand_in_user_data_folder()), expected) << stand_in_user_data_folder();
    });
}

TEST_F(WebView2HostTest, EachPageGetsTheBridgeBeforeItsFirstNavigation) {
    run_app([](App&, HWND main, HWND snipper) {
        for (const auto& [parent, label] : {std::pair{main, "main"}, std::pair{snipper, "snipper"}}) {
            // Both windows start at the same page of the app.
            EXPECT_EQ(std::string(stand_in_document_url(parent)), "app://localhost/index.html") << label;
            // The first document was created with it: a script added after the
            // navigation would reach only later documents.
            EXPECT_TRUE(has_bridge(parent, label)) << label;
            // The bridge must also work, not only be present: a command from each page gets its
            // answer in that page.
            expect_round_trip(parent, label, 3);
        }
    });
}

TEST_F(WebView2HostTest, TheBrowsersOwnBehavioursAreOff) {
    run_app([](App&, HWND main, HWND snipper) {
        // Each entry is the exact call text the host must make; developer tools are on only in a
        // development build.
        const char* const expected[] = {
            "Settings.put_AreDefaultContextMenusEnabled(0)",
            "Settings.put_AreDefaultScriptDialogsEnabled(0)",
            "Settings.put_IsStatusBarEnabled(0)",
            "Settings.put_IsZoomControlEnabled(0)",
            VELKARO_DEV_BUILD ? "Settings.put_AreDevToolsEnabled(1)" : "Settings.put_AreDevToolsEnabled(0)",
            "Settings.put_AreBrowserAcceleratorKeysEnabled(0)",
            "Settings.put_IsGeneralAutofillEnabled(0)",
            "Settings.put_IsPasswordAutosaveEnabled(0)",
            "Settings.put_IsPinchZoomEnabled(0)",
        };
        for (HWND parent : {main, snipper}) {
            // Every setting must come before the window's first Navigate call, so the first page
            // already runs with them.
            const long navigation = first_call(parent, "Navigate(");
            for (const char* setting : expected) {
                const long at = first_call(parent, setting);
                EXPECT_GE(at, 0) << setting;
                EXPECT_LT(at, navigation) << setting << " before the first page";
            }
        }
    });
}

TEST_F(WebView2HostTest, NoScriptDialogEverOpensAWindow) {
    using Row = std::pair<COREWEBVIEW2_SCRIPT_DIALOG_KIND, StandInDialog>;
    const Row rows[] = {
        {COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, STAND_IN_DIALOG_DISMISSED},
        {COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, STAND_IN_DIALOG_DISMISSED},
        {COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, STAND_IN_DIALOG_DISMISSED},
        // A page that is being left (a reload after a failure) may go.
        {COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, STAND_IN_DIALOG_ACCEPTED},
    };
    run_app([&](App&, HWND main, HWND snipper) {
        for (HWND parent : {main, snipper}) {
            for (const auto& [kind, expected] : rows) {
                // Checked for both windows: alerts, confirms and prompts are dismissed without
                // showing anything, while leaving a page is accepted.
                EXPECT_EQ(stand_in_script_dialog(parent, kind, "Upload failed"), expected) << "kind " << kind;
            }
        }
    });
}

TEST_F(WebView2HostTest, TransparentFromTheFirstFrame) {
    // A runtime with the controller option, and one without it, where the
    // documented environment setting does the same.
    const std::pair<BOOL, const char*> runtimes[] = {
        {FALSE, "DefaultBackgroundColor=0,0,0,0"},
        {TRUE, ""},
    };
    // FALSE means the runtime has the controller option, so the colour goes into the controller
    // options; TRUE removes the option, so the options stay empty and the environment variable has
    // to give the colour instead.
    for (const auto& [older, options] : runtimes) {
        SCOPED_TRACE(older ? "without the option" : "with the option");
        stand_in_reset();
        stand_in_without_background_option(older);
        // The options text is copied into the lambda, so the scenario owns it for the whole run.
        run_app([options = std::string(options)](App&, HWND main, HWND snipper) {
            for (HWND parent : {main, snipper}) {
                // See-through where the page is: no surface of the window's own,
                // and no layering with one alpha for every pixel.
                const LONG_PTR ex_style = GetWindowLongPtrW(parent, GWL_EXSTYLE);
                // WS_EX_NOREDIRECTIONBITMAP keeps the window from having a surface of its own
                // behind the view; WS_EX_LAYERED would apply one alpha to every pixel.
                EXPECT_TRUE(ex_style & WS_EX_NOREDIRECTIONBITMAP);
                EXPECT_FALSE(ex_style & WS_EX_LAYERED);
                EXPECT_EQ(std::string(stand_in_controller_options(parent)), options);
                EXPECT_EQ(std::string(stand_in_first_frame(parent)), "0,0,0,0") << "no white first frame";
                // The colour must be in place before the first frame, so no call is made to set it
                // later.
                EXPECT_EQ(first_call(parent, "put_DefaultBackgroundColor("), -1) << "nothing to clear afterwards";
            }
        });
        // Removes the variable from this process, so it cannot carry over into the next row or
        // later tests.
        SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
    }
}

TEST_F(WebView2HostTest, EachViewFollowsItsWindowsVisibilityAndPosition) {
    run_app([](App& app, HWND main, HWND snipper) {
        // Keeps only the put_IsVisible calls, in the order they were made.
        auto visibility = [](HWND parent) {
            std::vector<std::string> out;
            for (const auto& call : calls(parent)) {
                if (call.starts_with("put_IsVisible(")) out.push_back(call);
            }
            return out;
        };
        EXPECT_EQ(visibility(main), std::vector<std::string>{"put_IsVisible(1)"});
        // The snipper window is made hidden, so its view gets one call with 0 and no 1 before it.
        EXPECT_EQ(visibility(snipper), std::vector<std::string>{"put_IsVisible(0)"}) << "made while hidden";
        auto* overlay = app.get_window("snipper");
        // Showing and then hiding the window must add exactly one 1 and then one 0.
        ASSERT_TRUE(overlay->show());
        ASSERT_TRUE(overlay->hide());
        EXPECT_EQ(visibility(snipper),
                  (std::vector<std::string>{"put_IsVisible(0)", "put_IsVisible(1)", "put_IsVisible(0)"}));
        // Minimising hides the view and restoring shows it again, so main's list grows by 0 and
        // then 1.
        ShowWindow(main, SW_MINIMIZE);
        ShowWindow(main, SW_RESTORE);
        EXPECT_EQ(visibility(main),
                  (std::vector<std::string>{"put_IsVisible(1)", "put_IsVisible(0)", "put_IsVisible(1)"}));

        // A move of the window must be reported to its view once: one more notification than
        // before.
        const auto moves = [&] {
            const auto all = calls(main);
            return std::count(all.begin(), all.end(), "NotifyParentWindowPositionChanged()");
        };
        const auto before = moves();
        ASSERT_TRUE(app.get_window("main")->set_position(30, 40));
        EXPECT_EQ(moves(), before + 1);
    });
}

TEST_F(WebView2HostTest, ActivatingAWindowMovesTheFocusIntoItsView) {
    run_app([](App&, HWND main, HWND) {
        // Another window of the program takes the activation first.
        HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(other, nullptr);
        SetActiveWindow(other);
        pump();
        // Precondition: the focus is not on main already, or the check below would prove nothing.
        ASSERT_NE(GetFocus(), main);
        // Counted before and after, so only the call caused by this activation is measured.
        const long before = count_calls(main, "MoveFocus(0)");
        SetActiveWindow(main);
        pump();
        EXPECT_EQ(GetFocus(), main);
        EXPECT_EQ(count_calls(main, "MoveFocus(0)"), before + 1) << "the keyboard focus goes on into the page";
        // Destroyed inside the scenario, so it does not outlive the run.
        DestroyWindow(other);
    });
}

TEST_F(WebView2HostTest, APageWhoseProcessExitedIsLoadedAgainAtOnce) {
    run_app([](App&, HWND main, HWND snipper) {
        // The reload is requested inside the failure handling: the count is already 1 before any
        // message is pumped.
        stand_in_process_failed(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        EXPECT_EQ(count_calls(main, "Reload()"), 1);
        ASSERT_TRUE(pump_until([&] { return loading(main); }));
        EXPECT_TRUE(has_bridge(main, "main")) << "the reloaded page has its bridge";
        expect_round_trip(main, "main", 4);
        // A helper's process the runtime starts again itself.
        stand_in_process_failed(main, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
        // After a GPU process exit the count stays at 1: no reload, and main's page is not
        // touched.
        EXPECT_EQ(count_calls(main, "Reload()"), 1);
        EXPECT_EQ(count_calls(snipper, "Reload()"), 0) << "the other window's page is untouched";
    });
}

// The renderer reports every interval while it is hung; the host reloads
// it only at the threshold's third report.
TEST_F(WebView2HostTest, AnUnresponsivePageIsReloadedOnlyOnceItStaysSoPastTheThreshold) {
    // Pumps until the renderer of that window has sent at least count reports.
    const auto reports = [](HWND parent, int count) {
        return pump_until([=] { return stand_in_unresponsive_reports(parent) >= count; });
    };
    run_app([&](App&, HWND main, HWND) {
        // Hangs main's renderer so it starts reporting itself unresponsive; a second argument of 0
        // below lets it answer again.
        stand_in_hang_renderer(main, 10);
        ASSERT_TRUE(reports(main, 2));
        EXPECT_EQ(count_calls(main, "Reload()"), 0) << "below the threshold";
        // It answers again in between: the count starts over.
        stand_in_hang_renderer(main, 0);
        pump();
        stand_in_hang_renderer(main, 10);
        // Reports three and four are the first two since the renderer answered, so still no
        // reload.
        ASSERT_TRUE(reports(main, 4));
        EXPECT_EQ(count_calls(main, "Reload()"), 0) << "two reports since it answered";
        ASSERT_TRUE(pump_until([&] { return count_calls(main, "Reload()") > 0; }));
        // Report five, the third in a row, is the one that reloads.
        EXPECT_EQ(stand_in_unresponsive_reports(main), 5) << "reloaded at the third report in a row";
        ASSERT_TRUE(pump_until([&] { return loading(main); }));
        expect_round_trip(main, "main", 5);
        // The reloaded page works, and the hang led to a single reload.
        EXPECT_EQ(count_calls(main, "Reload()"), 1);
    });
}

TEST_F(WebView2HostTest, AnUnresponsivePageIsNotReloadedBeforeTheTimeIsUp) {
    // An hour: reports alone can never reach this threshold within the test.
    timings_.unresponsive_threshold = std::chrono::hours(1);
    run_app([](App&, HWND main, HWND) {
        stand_in_hang_renderer(main, 10);
        // Eight reports in a row, far more than the three that reload when the threshold is zero.
        ASSERT_TRUE(pump_until([&] { return stand_in_unresponsive_reports(main) >= 8; }));
        EXPECT_EQ(count_calls(main, "Reload()"), 0) << "many reports, but not for long";
        // Lets the renderer answer again before the run ends.
        stand_in_hang_renderer(main, 0);
    });
}

// Either order of the failure and the exit: the new browser waits for the
// exit however long it takes, so an exit heard first must count.
TEST_F(WebView2HostTest, AfterTheBrowserProcessEndsEveryWindowGetsANewViewFromANewEnvironment) {
    // An hour: the new environment can only be started by hearing the exit, never by the wait
    // running out.
    timings_.browser_exit_wait = std::chrono::hours(1);
    for (const BOOL exit_first : {FALSE, TRUE}) {
        SCOPED_TRACE(exit_first ? "the exit first" : "the failure first");
        stand_in_reset();
        // Chooses whether the old browser's exit is reported before or after the process failure.
        stand_in_browser_exit_first(exit_first);
        run_app([](App& app, HWND main, HWND snipper) {
            // One environment at start for both windows.
            ASSERT_EQ(stand_in_environments_created(), 1);
            stand_in_process_failed(main, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            // Both windows must end up in the second environment, created once for them both.
            ASSERT_TRUE(pump_until(
                [&] { return stand_in_environment_of(main) == 2 && stand_in_environment_of(snipper) == 2; }));
            EXPECT_EQ(stand_in_environments_created(), 2) << "one new environment for both";
            for (const auto& [parent, label] : {std::pair{main, "main"}, std::pair{snipper, "snipper"}}) {
                ASSERT_TRUE(pump_until([&] { return loading(parent); }));
                // The new view gets the same settings, bridge and transparent first frame as the
                // first one did.
                EXPECT_GE(first_call(parent, "Settings.put_AreBrowserAcceleratorKeysEnabled(0)"), 0);
                EXPECT_TRUE(has_bridge(parent, label));
                EXPECT_EQ(std::string(stand_in_first_frame(parent)), "0,0,0,0");
                // The new page answers its commands and hears the app's events.
                expect_round_trip(parent, label, 6);
            }
            // The first visibility call in each window's log matches its window: shown for main,
            // hidden for snipper.
            EXPECT_EQ(first_call(main, "put_IsVisible("), first_call(main, "put_IsVisible(1)"));
            EXPECT_EQ(first_call(snipper, "put_IsVisible("), first_call(snipper, "put_IsVisible(0)"));
            // The app's events reach the new page: after listening is set, the last script run in
            // main is the event.
            app.set_listening("main", "ping", true);
            app.emit("ping", nullptr);
            EXPECT_EQ(scripts_run(main).back(), shell::event_script("ping", nullptr));
        });
    }
}

// The new environment comes once the old browser has let go of the data
// folder, or after a bounded wait when it never says so.
TEST_F(WebView2HostTest, TheNewBrowserWaitsForTheOldOneToExit) {
    struct Row {
        const char* name;
        std::chrono::milliseconds bound;
        bool exit_heard;
    };
    const Row rows[] = {
        {"the exit is heard", std::chrono::hours(1), true},
        {"the exit never comes", std::chrono::milliseconds(100), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        stand_in_reset();
        timings_.browser_exit_wait = row.bound;
        run_app([&](App&, HWND main, HWND) {
            // The old browser's exit is held back, so the host must wait for it or for its bounded
            // wait.
            stand_in_withhold_browser_exit(TRUE);
            stand_in_process_failed(main, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            if (row.exit_heard) {
                // Passes 300 ms with a condition that never holds, only to give the host time to
                // start too early.
                pump_until([] { return false; }, 300);
                // Still only the first attempt: no environment was tried while the exit was
                // withheld.
                EXPECT_EQ(stand_in_environment_attempts(), 1) << "no new browser before the old one exited";
                stand_in_withhold_browser_exit(FALSE);
            }
            // With the exit heard, or after the 100 ms bound, main ends up in environment 2 with a
            // page loading.
            ASSERT_TRUE(pump_until([&] { return stand_in_environment_of(main) == 2 && loading(main); }));
            expect_round_trip(main, "main", 7);
        });
    }
}

// Recreations that fail (the environment, or a window's view) are tried
// again with a back-off, a few times.
TEST_F(WebView2HostTest, RecoveryTriesAgainWhenTheNewBrowserFails) {
    struct Row {
        const char* name;
        int environment_failures;
        // at_once: the failure comes back from the creating call itself; otherwise from its
        // completion handler.
        bool at_once;
        // When set, the next view created fails once with E_FAIL.
        bool view_fails;
        // The environment number both windows must end in: failed attempts create none, so two
        // failed ones still end at 2, while a view failing once leads to a third environment.
        int environment_at_last;
    };
    const Row rows[] = {
        {"the environment, twice", 2, false, false, 2},
        {"the environment at once, twice", 2, true, false, 2},
        {"a window's view, once", 0, false, true, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        stand_in_reset();
        run_app([&](App&, HWND main, HWND snipper) {
            if (row.at_once) {
                stand_in_fail_environment_at_once(E_ACCESSDENIED, row.environment_failures);
            } else {
                stand_in_fail_environment(E_ACCESSDENIED, row.environment_failures);
            }
            // Set after the environment failures, so it applies to a view created in a recreated
            // environment.
            if (row.view_fails) stand_in_fail_controller(E_FAIL);
            stand_in_process_failed(main, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            ASSERT_TRUE(pump_until([&] {
                return stand_in_environment_of(main) == row.environment_at_last && loading(main) &&
                       stand_in_environment_of(snipper) == row.environment_at_last && loading(snipper);
            }));
            // Only successful attempts are counted as created, so this equals the final
            // environment number.
            EXPECT_EQ(stand_in_environments_created(), row.environment_at_last);
            expect_round_trip(main, "main", 8);
            expect_round_trip(snipper, "snipper", 8);
        });
    }
}
// Set up with the other plug-ins: by then the single-instance check has
// handed a second launch over and ended it.
class EnvironmentProbe final : public shell::Plugin {
public:
    explicit EnvironmentProbe(int& seen) : seen_(seen) {}
    std::string_view name() const override { return "probe"; }
    base::Result<void> setup(App&) override {
        // Records how many environments existed when the plug-in was set up; the test expects 0.
        seen_ = stand_in_environments_created();
        return {};
    }

private:
    int& seen_;
};

TEST_F(WebView2HostTest, TheRuntimeStartsAfterThePlugInsAndOnceForBothWindows) {
    int at_setup = -1;
    extra_plugins_.push_back(std::make_unique<EnvironmentProbe>(at_setup));
    run_app([](App&, HWND main, HWND snipper) {
        EXPECT_EQ(stand_in_environments_created(), 1);
        EXPECT_EQ(stand_in_environment_of(main), 1);
        EXPECT_EQ(stand_in_environment_of(snipper), 1);
    });
    // No environment had been created when the plug-ins were set up.
    EXPECT_EQ(at_setup, 0);
}

// A new instance right after an update starts while the old one's web-view
// processes are still going away: the runtime says so for a moment.
TEST_F(WebView2HostTest, AtStartABusyRuntimeIsAskedAgainWithABackOff) {
    // The three results taken as a busy runtime; each is retried after the delays in timings_.
    const HRESULT busy[] = {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), HRESULT_FROM_WIN32(ERROR_BUSY),
                            HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)};
    const int tries = static_cast<int>(timings_.retry_delays.size());
    for (const HRESULT failure : busy) {
        SCOPED_TRACE(testing::Message() << std::hex << failure);
        stand_in_reset();
        // As many failures as there are delays, so the last allowed attempt succeeds.
        stand_in_fail_environment(failure, tries);
        run_app([](App&, HWND, HWND) { EXPECT_EQ(stand_in_environments_created(), 1); });
        // One attempt per delay plus the first.
        EXPECT_EQ(stand_in_environment_attempts(), tries + 1);
    }
}

TEST_F(WebView2HostTest, ARuntimeThatStaysBusyOrIsMissingEndsTheRunWithItsReason) {
    const int tries = static_cast<int>(timings_.retry_delays.size());
    struct Row {
        HRESULT failure;
        bool at_once;
        const char* text;
        int attempts;
    };
    // Busy results are retried as often as there are delays and then end the run; a missing
    // runtime or refused access ends it after the first attempt with no retry.
    const Row rows[] = {
        {HRESULT_FROM_WIN32(ERROR_BUSY), false, "the WebView2 Runtime failed to start", tries + 1},
        {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), false, "the WebView2 Runtime failed to start", tries + 1},
        {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), false, "the WebView2 Runtime failed to start", tries + 1},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false, "the Microsoft Edge WebView2 Runtime is not installed", 1},
        {E_ACCESSDENIED, false, "the WebView2 Runtime failed to start", 1},
        // The loader's own refusals come back from the call, not the handler.
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, "the Microsoft Edge WebView2 Runtime is not installed", 1},
        {CO_E_NOTINITIALIZED, true, "the WebView2 Runtime failed to start", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.failure << (row.at_once ? " at once" : ""));
        stand_in_reset();
        if (row.at_once) {
            // 100 failures, more than any retry count, so no row ever gets an environment.
            stand_in_fail_environment_at_once(row.failure, 100);
        } else {
            stand_in_fail_environment(row.failure, 100);
        }
        auto context = generate_app_context({});
        // Start-up ends the run with the fixed line and 101 on this error.
        App app(std::move(context), {}, nullptr, nullptr, platform());
        auto status = app.run();
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find(row.text), std::string::npos) << status.error();
        EXPECT_EQ(stand_in_environment_attempts(), row.attempts);
        // A run that fails leaves no environment created.
        EXPECT_EQ(stand_in_environments_created(), 0);
    }
}

// What the user would be shown in the message box, where a death test can
// read it.
void notice_on_stderr(const std::string& text) { std::fprintf(stderr, "[notice] %s\n", text.c_str()); }

// A window without its page, or a runtime that cannot be started again,
// ends the run as start-up does: the fixed line, shown to the user too, and 101.
TEST_F(WebView2HostTest, AWindowThatGetsNoViewEndsTheRunWith101) {
    // The threadsafe style runs the statement in a fresh child process, so the app's exit ends
    // only the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            shell::set_fatal_notice(notice_on_stderr);
            stand_in_fail_controller(E_ACCESSDENIED);
            run_app([](App&, HWND, HWND) {});
        },
        testing::ExitedWithCode(101),
        "\\[notice\\] error while running vshell application: the web view of window main could not be created");
}

// Each ends the run with the fixed line and 101 instead of trying for ever.
TEST_F(WebView2HostTest, ABrowserOrPageThatKeepsFailingEndsTheRunWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        std::function<void(HWND main)> failing;
        const char* text;
    };
    const Row rows[] = {
        {"the browser cannot be started again",
         [](HWND main) {
             // Every attempt after the browser's exit is refused, more often than retries allow.
             stand_in_fail_environment(E_ACCESSDENIED, 100);
             stand_in_process_failed(main, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
         },
         "the WebView2 Runtime failed to start"},
        {"the browser fails again each time it is back",
         [](HWND main) {
             // Each pass makes the browser fail again once its new environment is loading; the
             // limit is four in a row, so the run ends well before ten passes.
             for (int failure = 1; failure <= 10; ++failure) {
                 stand_in_process_failed(main, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
                 pump_until([&] { return stand_in_environment_of(main) == failure + 1 && loading(main); });
             }
         },
         "the WebView2 Runtime failed 4 times in a row"},
        {"the page takes its process down again at once",
         [](HWND main) {
             // The page's process exits again as soon as each reload starts loading, until the
             // page limit of four in a row ends the run.
             for (int failure = 1; failure <= 10; ++failure) {
                 stand_in_process_failed(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
                 pump_until([&] { return loading(main); });
             }
         },
         "the page of window main failed 4 times in a row"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                shell::set_fatal_notice(notice_on_stderr);
                run_app([&](App&, HWND main, HWND) {
                    row.failing(main);
                    // A second of pumping gives the host time to reach its fatal path inside the
                    // child.
                    pump_until([] { return false; }, 1000);
                });
            },
            testing::ExitedWithCode(101), std::string("\\[notice\\] error while running vshell application: ") + row.text);
    }
}

// Work the plug-ins post while the first window waits for the runtime (a
// second launch's hand-over, a shortcut) runs once the windows exist and
// the set-up hook has run, in its order.
class PostingPlugin final : public shell::Plugin {
public:
    explicit PostingPlugin(std::function<void(int)> ran) : ran_(std::move(ran)) {}
    std::string_view name() const override { return "posting"; }
    base::Result<void> setup(App& app) override {
        // Posted during plug-in set-up, before any window exists; each item carries its index so
        // the test can check the order they ran in.
        for (int i = 0; i < 3; ++i) app.post([this, i] { ran_(i); });
        return {};
    }

private:
    std::function<void(int)> ran_;
};

TEST_F(WebView2HostTest, WorkPostedBeforeTheWindowsExistWaitsForThem) {
    struct Seen {
        int order;
        bool main_window;
        bool setup_ran;
    };
    std::vector<Seen> seen;
    App* running = nullptr;
    // For each run records its index, whether the main window existed then, and whether the set-up
    // hook had started.
    extra_plugins_.push_back(std::make_unique<PostingPlugin>([&](int order) {
        seen.push_back({order, running && running->get_window("main") != nullptr, setup_ran_});
    }));
    // Busy at first, so the first window waits in the runtime's loop a while.
    stand_in_fail_environment(HRESULT_FROM_WIN32(ERROR_BUSY), 2);
    run_app([&](App& app, HWND, HWND) {
        running = &app;
        // The scenario runs inside the set-up hook; none of the posted work has run by then.
        EXPECT_TRUE(seen.empty()) << "nothing ran before the set-up hook";
    });
    // All three ran, after the windows existed and the set-up hook had started, in the order they
    // were posted.
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)].order, i);
        EXPECT_TRUE(seen[static_cast<size_t>(i)].main_window);
        EXPECT_TRUE(seen[static_cast<size_t>(i)].setup_ran);
    }
}

}  // namespace
