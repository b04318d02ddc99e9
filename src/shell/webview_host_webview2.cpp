// The WebView2 host: one controller per window, the app's pages served from
// the embedded files under the app:// scheme (the same origin as on Linux),
// the bridge over chrome.webview. The loader DLL is taken from beside the
// executable at run time, so a machine without it gets a clear message
// instead of a failed start by the system's loader.
//
// Every callback of the runtime arrives on the UI thread through its
// message loop.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <WebView2.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "build_settings.h"
#include "platform/child_process.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/known_folder.h"
#include "platform/message_window.h"
#include "platform/utf16.h"
#include "platform/windows_error.h"
#include "shell/bridge.h"
#include "shell/downloads.h"
#include "shell/fatal.h"
#include "shell/page_host.h"
#include "shell/webview_host.h"

namespace shell {

namespace {

using platform::ComObject;
using platform::ComPtr;
using platform::Implements;

constexpr wchar_t LOADER_DLL[] = L"WebView2Loader.dll";
constexpr wchar_t APP_SCHEME[] = L"app";
constexpr std::string_view POST_EXPRESSION = "(text) => window.chrome.webview.postMessage(text)";
// The runtime's answer when no WebView2 Runtime is installed.
const HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::string hresult_text(HRESULT result) { return platform::windows_error_text(static_cast<unsigned long>(result)); }

// A string the runtime handed out, freed with CoTaskMemFree.
std::string take_string(LPWSTR text) {
    if (!text) return {};
    std::string out = platform::utf16_to_utf8(text);
    CoTaskMemFree(text);
    return out;
}

LPWSTR copy_for_caller(const std::wstring& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (out) std::memcpy(out, text.c_str(), bytes);
    return out;
}

template <class T>
void hold(ComPtr<T>& holder, T* object) {
    if (object) object->AddRef();
    *holder.put() = object;
}

// A handler object for one of the runtime's callback interfaces, whose
// Invoke calls a std::function.
template <class Interface, const IID& InterfaceId, class... Args>
class Callback final : public ComObject<Implements<Interface, InterfaceId>> {
public:
    explicit Callback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

private:
    std::function<HRESULT(Args...)> body_;
};

template <class Method>
struct InvokeOf;
template <class C, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
    template <class Interface, const IID& InterfaceId>
    using Type = Callback<Interface, InterfaceId, Args...>;
};

template <class Interface, const IID& InterfaceId, class Body>
ComPtr<Interface> make_callback(Body body) {
    using Impl = typename InvokeOf<decltype(&Interface::Invoke)>::template Type<Interface, InterfaceId>;
    ComPtr<Interface> out;
    *out.put() = new Impl(std::move(body));
    return out;
}

// Subscribes body to one of the runtime's events for as long as the source
// lives; the handler's interface comes from the event's add method.
template <const IID& HandlerId, class Source, class Handler, class Body>
void listen(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*), Body body) {
    EventRegistrationToken token{};
    (source->*add)(make_callback<Handler, HandlerId>(std::move(body)).get(), &token);
}

// Registers the app:// scheme as a secure scheme with a host, so its pages
// have the origin "app://localhost" as on Linux. The loader asks for the
// options' other versions and takes "no such interface" for defaults.
class SchemeRegistration final
    : public ComObject<Implements<ICoreWebView2CustomSchemeRegistration, IID_ICoreWebView2CustomSchemeRegistration>> {
public:
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        if (!name) return E_POINTER;
        *name = copy_for_caller(APP_SCHEME);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        if (!secure) return E_POINTER;
        *secure = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (!count || !origins) return E_POINTER;
        // Only the app's own pages may load app:// resources.
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        if (!*origins) return E_OUTOFMEMORY;
        (*origins)[0] = copy_for_caller(platform::utf8_to_utf16(APP_ORIGIN));
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
        if (!has) return E_POINTER;
        *has = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }
};

class EnvironmentOptions final
    : public ComObject<Implements<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions>,
                       Implements<ICoreWebView2EnvironmentOptions4, IID_ICoreWebView2EnvironmentOptions4>> {
public:
    EnvironmentOptions() { *scheme_.put() = new SchemeRegistration(); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        if (!value) return E_POINTER;
        // The runtime version the SDK was made for, read from the SDK at build time.
        *value = copy_for_caller(VELKARO_WEBVIEW2_TARGET_VERSION);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                           ICoreWebView2CustomSchemeRegistration*** out) override {
        if (!count || !out) return E_POINTER;
        *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!*out) return E_OUTOFMEMORY;
        scheme_->AddRef();
        (*out)[0] = scheme_.get();
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
        return E_NOTIMPL;
    }

private:
    static HRESULT empty(LPWSTR* value) {
        if (!value) return E_POINTER;
        *value = copy_for_caller(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }

    ComPtr<ICoreWebView2CustomSchemeRegistration> scheme_;
};

std::wstring executable_folder() {
    const std::wstring path = platform::utf8_to_utf16(platform::current_executable_path());
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

base::Result<std::wstring> user_data_folder(const AppContext& context) {
    auto local = platform::known_folder(FOLDERID_LocalAppData, KF_FLAG_CREATE);
    if (!local) return base::fail("cannot find the local application-data folder: " + local.error());
    return local.value().wstring() + L'\\' + platform::utf8_to_utf16(context.identifier);
}

std::filesystem::path known_folder_or_none(REFKNOWNFOLDERID id) {
    auto folder = platform::known_folder(id);
    return folder ? folder.value() : std::filesystem::path();
}

using Clock = std::chrono::steady_clock;

long long seconds_since(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
}

// The fixed line of a run that fails, as start-up writes it.
constexpr char FATAL_PREFIX[] = "error while running vshell application: ";

// Failures that each come soon after the last recovery from one, in a row.
class FailuresInARow {
public:
    // Counts one failure; whether it makes too many.
    bool one_too_many(const WebViewTimings& timings) {
        const bool soon = recovered_ && Clock::now() - *recovered_ < timings.crash_window;
        in_a_row_ = soon ? in_a_row_ + 1 : 1;
        return in_a_row_ >= timings.crash_limit;
    }
    void recovered() { recovered_ = Clock::now(); }
    int count() const { return in_a_row_; }

private:
    std::optional<Clock::time_point> recovered_;
    int in_a_row_ = 0;
};

// Work after a delay, from the UI thread's loop; what is still waiting
// when the owner goes is dropped with it.
class Timers {
public:
    base::Result<void> start() {
        auto window = platform::MessageWindow::create(L"VelkaroWebViewTimers", [this](UINT message, WPARAM id, LPARAM) {
            if (message != WM_TIMER) return std::optional<LRESULT>();
            KillTimer(window_->hwnd(), id);
            const auto found = waiting_.find(id);
            if (found != waiting_.end()) {
                auto work = std::move(found->second);
                waiting_.erase(found);
                work();
            }
            return std::optional<LRESULT>(0);
        });
        if (!window) return base::fail("cannot create the web view's timer window: " + window.error());
        window_ = std::move(window).value();
        return {};
    }
    void after(std::chrono::milliseconds delay, std::function<void()> work) {
        const UINT_PTR id = ++last_;
        waiting_[id] = std::move(work);
        const auto milliseconds = std::max<long long>(delay.count(), USER_TIMER_MINIMUM);
        SetTimer(window_->hwnd(), id, static_cast<UINT>(milliseconds), nullptr);
    }

private:
    std::unique_ptr<platform::MessageWindow> window_;
    std::map<UINT_PTR, std::function<void()>> waiting_;
    UINT_PTR last_ = 0;
};

class WebView2Environment;

class WebView2Host final : public WebViewHost {
public:
    WebView2Host(App& app, Window& window, WebViewSpec spec, WebView2Environment& owner);
    ~WebView2Host() override;

    WebView2Host(const WebView2Host&) = delete;
    WebView2Host& operator=(const WebView2Host&) = delete;

    // Asks the environment for this window's controller; the page comes
    // when it answers, and the environment hears how it went.
    base::Result<void> start();
    // After the browser process has gone: the old controller is dead, and
    // a new one comes from the environment made since.
    base::Result<void> restart() {
        drop();
        return start();
    }
    // Lets go of the controller and of every answer still due to it.
    void drop() {
        if (controller_) controller_->Close();
        controller_.reset();
        view_.reset();
        *alive_ = false;
        alive_ = std::make_shared<bool>(true);
        unresponsive_reports_ = 0;
        probing_ = false;
    }

    void set_bounds(const RECT& bounds) override {
        bounds_ = bounds;
        if (controller_) controller_->put_Bounds(bounds);
    }

    void evaluate_script(const std::string& script) override {
        if (!view_) return;
        view_->ExecuteScript(platform::utf8_to_utf16(script).c_str(), nullptr);
    }

    void focus() override {
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

    void set_visible(bool visible) override {
        visible_ = visible;
        if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
    }

    void parent_moved() override {
        if (controller_) controller_->NotifyParentWindowPositionChanged();
    }

private:
    // A transparent window's controller is made transparent from its first
    // frame: one made white and cleared afterwards shows a white box at
    // every start. Runtimes without the option read the documented setting.
    HRESULT create_controller(ICoreWebView2Environment* environment,
                              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        if (spec_.transparent) {
            ComPtr<ICoreWebView2Environment10> environment10;
            ComPtr<ICoreWebView2ControllerOptions> options;
            ComPtr<ICoreWebView2ControllerOptions3> options3;
            if (SUCCEEDED(environment->QueryInterface(IID_ICoreWebView2Environment10, environment10.put_void())) &&
                SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put())) && options &&
                SUCCEEDED(options->QueryInterface(IID_ICoreWebView2ControllerOptions3, options3.put_void())) &&
                SUCCEEDED(options3->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0}))) {
                return environment10->CreateCoreWebView2ControllerWithOptions(spec_.parent, options.get(), handler);
            }
            SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"0");
        }
        return environment->CreateCoreWebView2Controller(spec_.parent, handler);
    }

    void attach(ICoreWebView2Controller* controller) {
        hold(controller_, controller);
        if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
            base::log_line(fmt::format("[window:{}] the web view has no page", spec_.label));
            return;
        }
        lock_down();
        controller_->put_Bounds(bounds_);
        controller_->put_IsVisible(visible_ ? TRUE : FALSE);
        subscribe();
        // The bridge must be in place before the first page's scripts run,
        // so the first navigation waits for the script to be added. The
        // runtime adds it to every frame and page, so it checks where it is.
        const std::wstring prelude =
            platform::utf8_to_utf16(top_frame_script(app_, page_start_script(app_, spec_.label, POST_EXPRESSION)));
        auto alive = alive_;
        auto added = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                   IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, alive](HRESULT result, LPCWSTR) -> HRESULT {
                if (!*alive) return S_OK;
                if (FAILED(result)) {
                    base::log_line(fmt::format("[window:{}] the page bridge could not be added: {}",
                                               spec_.label, hresult_text(result)));
                    return S_OK;
                }
                view_->Navigate(platform::utf8_to_utf16(spec_.page_url).c_str());
                return S_OK;
            });
        view_->AddScriptToExecuteOnDocumentCreated(prelude.c_str(), added.get());
        if (GetFocus() == spec_.parent) focus();
    }

    // The browser's own behaviours, each of which would take the user out
    // of the app: reload and print keys, zoom (which also puts the snip
    // overlay's rectangle off), its menus, status bubble, autofill lists and
    // dialogs (separate windows that capture exclusion does not cover).
    void lock_down() {
        ComPtr<ICoreWebView2Settings> settings;
        if (FAILED(view_->get_Settings(settings.put())) || !settings) {
            base::log_line(fmt::format("[window:{}] the web view's settings cannot be read", spec_.label));
            return;
        }
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        // Script dialogs come to ScriptDialogOpening instead.
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_AreDevToolsEnabled(VELKARO_DEV_BUILD ? TRUE : FALSE);
        ComPtr<ICoreWebView2Settings3> settings3;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, settings3.put_void()))) {
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }
        ComPtr<ICoreWebView2Settings4> settings4;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4, settings4.put_void()))) {
            settings4->put_IsGeneralAutofillEnabled(FALSE);
            settings4->put_IsPasswordAutosaveEnabled(FALSE);
        }
        ComPtr<ICoreWebView2Settings5> settings5;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, settings5.put_void()))) {
            settings5->put_IsPinchZoomEnabled(FALSE);
        }
    }

    void subscribe() {
        view_->AddWebResourceRequestedFilter(L"app://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        listen<IID_ICoreWebView2WebResourceRequestedEventHandler>(
            view_.get(), &ICoreWebView2::add_WebResourceRequested,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); });
        listen<IID_ICoreWebView2WebMessageReceivedEventHandler>(
            view_.get(), &ICoreWebView2::add_WebMessageReceived,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                LPWSTR source = nullptr;
                LPWSTR text = nullptr;
                args->get_Source(&source);
                const std::string page = take_string(source);
                // Anything but a string is no bridge message.
                if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
                app_.on_page_message(window_, page, take_string(text));
                return S_OK;
            });
        listen<IID_ICoreWebView2NavigationStartingEventHandler>(
            view_.get(), &ICoreWebView2::add_NavigationStarting,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                if (!route(NavigationKind::Navigation, args)) args->put_Cancel(TRUE);
                return S_OK;
            });
        listen<IID_ICoreWebView2NewWindowRequestedEventHandler>(
            view_.get(), &ICoreWebView2::add_NewWindowRequested,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                args->put_Handled(TRUE);
                route(NavigationKind::NewWindow, args);
                return S_OK;
            });
        listen<IID_ICoreWebView2ScriptDialogOpeningEventHandler>(
            view_.get(), &ICoreWebView2::add_ScriptDialogOpening,
            [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) { return answer_dialog(args); });
        auto alive = alive_;
        listen<IID_ICoreWebView2ProcessFailedEventHandler>(
            view_.get(), &ICoreWebView2::add_ProcessFailed,
            [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                if (*alive) process_failed(args);
                return S_OK;
            });
        ComPtr<ICoreWebView2_4> view4;
        if (SUCCEEDED(view_->QueryInterface(IID_ICoreWebView2_4, view4.put_void()))) {
            listen<IID_ICoreWebView2DownloadStartingEventHandler>(
                view4.get(), &ICoreWebView2_4::add_DownloadStarting,
                [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) { return download(args); });
        }
    }

    // No native dialog ever opens: it would be a window of its own, outside
    // capture exclusion. The page shows its notices itself; what reaches
    // here is answered as a dismissed dialog (confirm false, prompt null),
    // and a page that is unloading may go.
    HRESULT answer_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
        args->get_Kind(&kind);
        LPWSTR message = nullptr;
        args->get_Message(&message);
        base::log_line(fmt::format("[window:{}] script dialog not shown: {}", spec_.label,
                     take_string(message)));
        if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) args->Accept();
        return S_OK;
    }

    // A frameless window without a taskbar entry whose page died is a blank
    // rectangle the user cannot close: the page starts again.
    void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    // A busy machine's page is slow, not dead, and reloading it loses the
    // interview on it: it is loaded again only once it has stayed
    // unresponsive past the threshold.
    void unresponsive();

    // Saved as on Linux: a fresh file under the sanitised name in the
    // download folder, and the page told how it ended.
    HRESULT download(ICoreWebView2DownloadStartingEventArgs* args) {
        // The runtime proposes a path under the name the page suggested.
        LPWSTR proposed = nullptr;
        args->get_ResultFilePath(&proposed);
        const std::filesystem::path proposed_path(proposed ? proposed : L"");
        CoTaskMemFree(proposed);
        const std::string requested = platform::utf16_to_utf8(proposed_path.filename().wstring());
        auto folder = choose_download_folder(known_folder_or_none(FOLDERID_Downloads), known_folder_or_none(FOLDERID_Profile));
        auto reserved = folder ? reserve_download_file(folder.value(), requested)
                               : base::Result<std::filesystem::path>(base::fail(folder.error()));
        ComPtr<ICoreWebView2DownloadOperation> operation;
        if (reserved && FAILED(args->get_DownloadOperation(operation.put()))) reserved = base::fail("Download failed");
        if (!reserved) {
            args->put_Cancel(TRUE);
            finish_download(requested, base::fail(reserved.error()));
            return S_OK;
        }
        const std::filesystem::path path = reserved.value();
        // The reservation is ours and empty: the download goes into it,
        // without the browser's own download window.
        args->put_ResultFilePath(path.wstring().c_str());
        args->put_Handled(TRUE);
        auto alive = alive_;
        listen<IID_ICoreWebView2StateChangedEventHandler>(
            operation.get(), &ICoreWebView2DownloadOperation::add_StateChanged,
            [this, alive, requested, path](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                sender->get_State(&state);
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || !*alive) return S_OK;
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
                    finish_download(requested, path);
                } else {
                    discard_download_file(path);
                    finish_download(requested, base::fail("Download failed"));
                }
                return S_OK;
            });
        return S_OK;
    }

    void finish_download(const std::string& requested, const base::Result<std::filesystem::path>& saved) {
        base::log_line(fmt::format("[download] {}: {}", requested,
                     saved ? platform::utf16_to_utf8(saved.value().wstring()) : saved.error()));
        app_.emit_to(spec_.label, DOWNLOAD_FINISHED_EVENT, download_finished_payload(requested, saved));
    }

    // Whether the navigation may go on in the window. What the page made
    // itself arrives as a download of its own (DownloadStarting), so such a
    // navigation is refused here too.
    template <class EventArgs>
    bool route(NavigationKind kind, EventArgs* args) {
        LPWSTR requested = nullptr;
        BOOL gesture = FALSE;
        args->get_Uri(&requested);
        args->get_IsUserInitiated(&gesture);
        const std::string uri = take_string(requested);
        switch (decide_navigation(kind, app_.is_local_url(uri), gesture != FALSE, uri)) {
        case NavigationAction::Load:
            return true;
        case NavigationAction::OpenExternally:
            app_.open_external(uri);
            return false;
        case NavigationAction::Download:
        case NavigationAction::Block:
            base::log_line(blocked_navigation_text(spec_.label));
            return false;
        }
        return false;
    }

    HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);

    App& app_;
    Window& window_;
    WebViewSpec spec_;
    WebView2Environment& owner_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    RECT bounds_{};
    // The window's own visibility, mirrored into the controller.
    bool visible_ = false;
    FailuresInARow page_failures_;
    // Reports of the page not answering since it last did, and when the first came.
    int unresponsive_reports_ = 0;
    Clock::time_point unresponsive_since_;
    // The script that asks whether the page answers again, while one is out.
    bool probing_ = false;
    // Completions may arrive after the host is gone or its controller
    // replaced.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

using CreateEnvironmentFunction = decltype(&CreateCoreWebView2EnvironmentWithOptions);

// The runtime's answers that a moment later may not give: another process
// is still starting or ending the browser on the same data folder (an old
// instance's web-view processes going away after an update), or holds one
// of its files.
constexpr HRESULT WORTH_ANOTHER_TRY[] = {
    HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
    HRESULT_FROM_WIN32(ERROR_BUSY),
    HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
};

bool worth_another_try(HRESULT result) {
    return std::find(std::begin(WORTH_ANOTHER_TRY), std::end(WORTH_ANOTHER_TRY), result) != std::end(WORTH_ANOTHER_TRY);
}

class WebView2Environment final : public WebViewEnvironment {
public:
    WebView2Environment(App& app, WebViewTimings timings) : app_(app), timings_(std::move(timings)) {}

    ~WebView2Environment() override {
        *alive_ = false;
        environment_.reset();
        if (loader_) FreeLibrary(loader_);
    }

    base::Result<void> start(const AppContext& context) {
        if (auto timers = timers_.start(); !timers) return timers;
        const std::wstring folder = executable_folder();
        const std::wstring loader_path = folder + L'\\' + LOADER_DLL;
        loader_ = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!loader_) {
            return base::fail("WebView2Loader.dll is missing: it must be in the folder of the program (" +
                        platform::utf16_to_utf8(folder) + "); reinstalling Velkaro puts it back (" +
                        platform::last_windows_error_text() + ")");
        }
        create_ = reinterpret_cast<CreateEnvironmentFunction>(
            reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!create_) return base::fail("WebView2Loader.dll is damaged: it has no CreateCoreWebView2EnvironmentWithOptions");
        auto data = user_data_folder(context);
        if (!data) return base::fail(data.error());
        data_folder_ = std::move(data).value();

        const HRESULT answer = create_and_wait();
        if (answer == NO_RUNTIME) {
            return base::fail(
                "the Microsoft Edge WebView2 Runtime is not installed: install the Evergreen WebView2 Runtime "
                "from Microsoft, then start Velkaro again");
        }
        if (FAILED(answer)) return base::fail(runtime_failure_text(answer));
        return {};
    }

    base::Result<std::unique_ptr<WebViewHost>> create_view(App& app, Window& window, const WebViewSpec& spec) override {
        auto host = std::make_unique<WebView2Host>(app, window, spec, *this);
        if (auto started = host->start(); !started) return base::fail(started.error());
        return std::unique_ptr<WebViewHost>(std::move(host));
    }

    ICoreWebView2Environment* environment() const { return environment_.get(); }
    const WebViewTimings& timings() const { return timings_; }
    void add(WebView2Host* host) { hosts_.push_back(host); }
    void remove(WebView2Host* host) { std::erase(hosts_, host); }

    // Every view of the environment hears that its browser process is gone;
    // the first starts the recovery: once the old processes have let go of
    // the data folder (or after a bounded wait), a new environment, which
    // then gives each window a new view.
    void browser_failed() {
        if (recovering_) return;
        recovering_ = true;
        if (failures_.one_too_many(timings_)) {
            fail_for_good("the WebView2 Runtime failed " + std::to_string(failures_.count()) +
                          " times in a row: install or repair the Microsoft Edge WebView2 Runtime, then start "
                          "Velkaro again");
        }
        base::log_line("[webview] the browser process ended: starting it again");
        const auto attempt = ++attempt_;
        auto go_on = [this, attempt] {
            if (attempt_ != attempt || !waiting_for_exit_) return;
            waiting_for_exit_ = false;
            environment_.reset();
            recover(1);
        };
        waiting_for_exit_ = true;
        if (browser_exited_) {
            go_on();
            return;
        }
        timers_.after(timings_.browser_exit_wait, [this, attempt, go_on] {
            if (attempt_ != attempt || !waiting_for_exit_) return;
            base::log_line("[webview] the old browser process has not ended: starting a new one anyway");
            go_on();
        });
        exit_heard_ = go_on;
    }

    // A view asked for at start-up or in a recovery has its answer.
    void view_created(const std::string& label, HRESULT result) {
        if (!recovering_) {
            // A window without its page is of no use: end as start-up does.
            if (FAILED(result)) {
                fail_for_good("the web view of window " + label + " could not be created (" + hresult_text(result) +
                              "): install or repair the Microsoft Edge WebView2 Runtime");
            }
            return;
        }
        if (FAILED(result)) {
            base::log_line(fmt::format("[webview] the web view of window {} could not be created again ({})",
                                       label, hresult_text(result)));
            retry_recovery(result);
            return;
        }
        if (--views_due_ == 0) {
            recovering_ = false;
            failures_.recovered();
            base::log_line("[webview] the web views are back");
        }
    }

private:
    static std::string runtime_failure_text(HRESULT result) {
        return "the WebView2 Runtime failed to start (" + hresult_text(result) +
               "): install or repair the Microsoft Edge WebView2 Runtime, then start Velkaro again";
    }

    [[noreturn]] void fail_for_good(const std::string& reason) {
        fatal_exit(FATAL_PREFIX + reason);
    }

    // One try of the recovery: a new environment, then a view for each window.
    void recover(int attempt) {
        recovery_attempt_ = attempt;
        create_environment([this](HRESULT result) {
            if (FAILED(result)) {
                retry_recovery(result);
                return;
            }
            views_due_ = hosts_.size();
            for (auto* host : std::vector<WebView2Host*>(hosts_)) {
                if (auto restarted = host->restart(); !restarted) {
                    base::log_line(fmt::format("[webview] {}", restarted.error()));
                    retry_recovery(E_FAIL);
                    return;
                }
            }
        });
    }

    void retry_recovery(HRESULT result) {
        for (auto* host : hosts_) host->drop();
        environment_.reset();
        if (recovery_attempt_ >= timings_.recovery_tries) fail_for_good(runtime_failure_text(result));
        const auto attempt = recovery_attempt_ + 1;
        base::log_line(fmt::format("[webview] starting the browser again failed ({}): try {} of {}",
                                   hresult_text(result), attempt, timings_.recovery_tries));
        // The environment's own back-off, one step further each try.
        const auto& delays = timings_.retry_delays;
        const auto delay = delays.empty() ? std::chrono::milliseconds(0)
                                          : delays[std::min<std::size_t>(static_cast<std::size_t>(attempt) - 2,
                                                                         delays.size() - 1)];
        timers_.after(delay, [this, attempt] { recover(attempt); });
    }

    // Asks the loader for an environment, trying again after each delay
    // while the answer says another process still holds the data folder;
    // `done` gets the environment's answer once it is held (or the last
    // failure).
    void create_environment(std::function<void(HRESULT)> done, std::size_t tries = 0) {
        auto answered = [this, done, tries](HRESULT result) {
            if (worth_another_try(result) && tries < timings_.retry_delays.size()) {
                base::log_line(fmt::format("[webview] the WebView2 Runtime is busy ({}): trying again",
                                           hresult_text(result)));
                timers_.after(timings_.retry_delays[tries],
                              [this, done, tries] { create_environment(done, tries + 1); });
                return;
            }
            done(result);
        };
        ComPtr<ICoreWebView2EnvironmentOptions> options;
        *options.put() = new EnvironmentOptions();
        auto alive = alive_;
        auto handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this, alive, answered](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (!*alive) return S_OK;
                result = SUCCEEDED(result) && !environment ? E_UNEXPECTED : result;
                if (SUCCEEDED(result)) adopt(environment);
                answered(result);
                return S_OK;
            });
        const HRESULT started = create_(nullptr, data_folder_.c_str(), options.get(), handler.get());
        if (FAILED(started)) answered(started);
    }

    // Holds the new environment and listens for its browser process to be
    // gone for good, which frees the data folder for the next.
    void adopt(ICoreWebView2Environment* environment) {
        hold(environment_, environment);
        browser_exited_ = false;
        ComPtr<ICoreWebView2Environment5> environment5;
        if (FAILED(environment->QueryInterface(IID_ICoreWebView2Environment5, environment5.put_void()))) return;
        auto alive = alive_;
        const auto made = ++environments_made_;
        listen<IID_ICoreWebView2BrowserProcessExitedEventHandler>(
            environment5.get(), &ICoreWebView2Environment5::add_BrowserProcessExited,
            [this, alive, made](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
                // Only the current environment's: an old one's may come late.
                if (!*alive || made != environments_made_) return S_OK;
                browser_exited_ = true;
                if (auto heard = std::exchange(exit_heard_, nullptr)) heard();
                return S_OK;
            });
    }

    // Start-up waits for the answer, since windows need the environment.
    // Work the plug-ins post meanwhile waits for the windows (Platform).
    HRESULT create_and_wait() {
        // Shared with the handler: a quit can end the wait below before the
        // environment answers, and the late answer must not write to a
        // variable of this frame.
        auto outcome = std::make_shared<HRESULT>(E_PENDING);
        create_environment([outcome](HRESULT result) { *outcome = result; });
        MSG message{};
        while (*outcome == E_PENDING) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got <= 0) {
                // A quit asked for meanwhile is the main loop's to see.
                if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
                break;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return *outcome;
    }

    App& app_;
    WebViewTimings timings_;
    Timers timers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    HMODULE loader_ = nullptr;
    CreateEnvironmentFunction create_ = nullptr;
    std::wstring data_folder_;
    ComPtr<ICoreWebView2Environment> environment_;
    std::vector<WebView2Host*> hosts_;
    // The recovery under way: which failure it is for, its try, and the
    // views still to come.
    bool recovering_ = false;
    unsigned attempt_ = 0;
    int recovery_attempt_ = 0;
    std::size_t views_due_ = 0;
    // Whether the current environment's browser process is gone for good,
    // and what goes on once it is.
    unsigned environments_made_ = 0;
    bool browser_exited_ = false;
    bool waiting_for_exit_ = false;
    std::function<void()> exit_heard_;
    FailuresInARow failures_;
};

WebView2Host::WebView2Host(App& app, Window& window, WebViewSpec spec, WebView2Environment& owner)
    : app_(app), window_(window), spec_(std::move(spec)), owner_(owner) {
    owner_.add(this);
}

WebView2Host::~WebView2Host() {
    *alive_ = false;
    owner_.remove(this);
    if (controller_) controller_->Close();
}

base::Result<void> WebView2Host::start() {
    auto alive = alive_;
    auto handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, alive](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            if (!*alive) return S_OK;
            result = SUCCEEDED(result) && !controller ? E_UNEXPECTED : result;
            if (SUCCEEDED(result)) attach(controller);
            owner_.view_created(spec_.label, result);
            return S_OK;
        });
    ICoreWebView2Environment* environment = owner_.environment();
    if (!environment) return base::fail("cannot create the web view: the WebView2 Runtime is not running");
    const HRESULT started = create_controller(environment, handler.get());
    if (FAILED(started)) return base::fail("cannot create the web view: " + hresult_text(started));
    return {};
}

void WebView2Host::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        // A page that takes its process down again right after each reload
        // would be reloaded for ever.
        if (page_failures_.one_too_many(owner_.timings())) {
            fatal_exit(std::string(FATAL_PREFIX) + "the page of window " + spec_.label + " failed " +
                       std::to_string(page_failures_.count()) + " times in a row");
        }
        base::log_line(fmt::format("[window:{}] the page stopped (process failure {}): loading it again",
                                   spec_.label, static_cast<int>(kind)));
        unresponsive_reports_ = 0;
        page_failures_.recovered();
        view_->Reload();
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        unresponsive();
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        owner_.browser_failed();
        return;
    default:
        // A frame's, the GPU's or a helper's process: the runtime starts
        // those again by itself and the page lives on.
        base::log_line(fmt::format("[window:{}] a web view process failed (kind {})", spec_.label,
                     static_cast<int>(kind)));
        return;
    }
}

void WebView2Host::unresponsive() {
    const auto& timings = owner_.timings();
    if (unresponsive_reports_ == 0) unresponsive_since_ = Clock::now();
    ++unresponsive_reports_;
    const bool past_threshold = unresponsive_reports_ >= timings.unresponsive_reports &&
                                Clock::now() - unresponsive_since_ >= timings.unresponsive_threshold;
    if (past_threshold) {
        base::log_line(fmt::format("[window:{}] the page has not answered for {} s (report {}): loading it again",
                                   spec_.label, seconds_since(unresponsive_since_), unresponsive_reports_));
        unresponsive_reports_ = 0;
        view_->Reload();
        return;
    }
    base::log_line(fmt::format("[window:{}] the page is not answering (report {}, {} s): waiting for it",
                               spec_.label, unresponsive_reports_, seconds_since(unresponsive_since_)));
    if (probing_) return;
    // A page that runs a script again answers again.
    auto alive = alive_;
    auto answered =
        make_callback<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler>(
            [this, alive](HRESULT result, LPCWSTR) -> HRESULT {
                if (!*alive) return S_OK;
                probing_ = false;
                if (SUCCEEDED(result) && unresponsive_reports_ > 0) {
                    base::log_line(fmt::format("[window:{}] the page answers again", spec_.label));
                    unresponsive_reports_ = 0;
                }
                return S_OK;
            });
    probing_ = SUCCEEDED(view_->ExecuteScript(L"0", answered.get()));
}

HRESULT WebView2Host::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const ServedFile served = serve_app_url(app_.context().assets.table, take_string(uri));
    ComPtr<IStream> body;
    *body.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(served.body.data()),
                                    static_cast<UINT>(served.body.size()));
    if (!body) return E_OUTOFMEMORY;
    const std::wstring headers = platform::utf8_to_utf16("Content-Type: " + served.content_type);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    ICoreWebView2Environment* environment = owner_.environment();
    if (!environment) return E_UNEXPECTED;
    const HRESULT made = environment->CreateWebResourceResponse(
        body.get(), served.status, served.status == 200 ? L"OK" : L"Not Found", headers.c_str(), response.put());
    if (FAILED(made)) return made;
    return args->put_Response(response.get());
}

}  // namespace

base::Result<std::unique_ptr<WebViewEnvironment>> create_webview_environment(App& app, const PlatformOptions& options) {
    return create_webview_environment_with(app, options, WebViewTimings{});
}

base::Result<std::unique_ptr<WebViewEnvironment>> create_webview_environment_with(App& app, const PlatformOptions&,
                                                                                  const WebViewTimings& timings) {
    auto environment = std::make_unique<WebView2Environment>(app, timings);
    if (auto started = environment->start(app.context()); !started) return base::fail(started.error());
    return std::unique_ptr<WebViewEnvironment>(std::move(environment));
}

}  // namespace shell
