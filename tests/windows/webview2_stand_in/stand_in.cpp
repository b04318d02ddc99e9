// A stand-in WebView2 runtime: a WebView2Loader.dll of our own, so the real
// host runs under wine, where no WebView2 Runtime exists. It renders
// nothing. It records what the host asks, answers completions through the
// message loop as the runtime does, and raises the runtime's events when a
// test asks (stand_in_control.h). Tests only: never installed or shipped.
#include <windows.h>

#include <cstring>
#include <cwctype>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "stand_in_control.h"
#include "webview2_stubs.h"

namespace {

using platform::ComObject;
using platform::ComPtr;
using platform::Implements;
using platform::ImplementsAll;

// Converts UTF-16 to UTF-8. The first call passes length -1, so the count it returns includes the
// terminating null: L"ab" gives 3 and the string is sized 2. A null pointer, or a conversion that
// reports 0, gives an empty string.
std::string narrow(LPCWSTR text) {
    if (!text) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// Converts UTF-8 to UTF-16 in the same two passes as narrow. The first call measures the text,
// counting the terminator, and the second fills the buffer. Null input gives an empty string.
std::wstring widen(const char* text) {
    if (!text) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    return out;
}

// A string handed to the host, which frees it with CoTaskMemFree.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    // The terminator is copied too, so "ab" with a 2-byte wchar_t takes 6 bytes. The host gets a
    // complete C string it can free on its own.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

// A value into the host's out-parameter.
template <class T, class Value>
HRESULT give(const Value& value, T* out) {
    // A null out-parameter gives E_POINTER and writes nothing. Otherwise the value is assigned as
    // is and S_OK is returned.
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// Adds one reference for whoever receives the pointer, so the object's current owner keeps its
// own. Null passes through, which lets getters such as get_Response hand back an empty slot with
// S_OK.
template <class T>
T* hand_out(T* object) {
    if (object) object->AddRef();
    return object;
}

// The pointer written into the holder's slot carries a reference of its own. The holder and the
// caller each own one and can release them separately.
template <class T>
void hold(ComPtr<T>& holder, T* object) {
    *holder.put() = hand_out(object);
}

// Completions and events run from the loop, never inside the call that
// caused them, and one at a time: a loop pumped inside a handler delivers
// no other (the runtime leaves such a handler on the stack).
std::deque<std::function<void()>> queued;
// A hidden message-only window, created on first use by queue(). Completions and timers are
// delivered through it on the thread that created it.
HWND queue_window = nullptr;
// True while queue_procedure is running queued work. A WM_RUN_QUEUED that arrives meanwhile, from
// a loop pumped inside a handler, is ignored.
bool delivering = false;
// A private message in the WM_APP range; each one asks the window to run what is queued.
constexpr UINT WM_RUN_QUEUED = WM_APP + 7;
// A hung renderer's reports, one timer per view.
std::map<UINT_PTR, std::function<void()>> timers;

// Handles two messages. WM_TIMER looks up the timer id in timers and runs its callback; unknown
// ids are ignored. WM_RUN_QUEUED runs at most the work that was queued when delivery began. With
// two items queued, where the first posts a third, this pass runs two and reposts for the third.
LRESULT CALLBACK queue_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER) {
        const auto found = timers.find(wparam);
        if (found != timers.end()) found->second();
        return 0;
    }
    if (message != WM_RUN_QUEUED) return DefWindowProcW(hwnd, message, wparam, lparam);
    // A nested message is dropped without running anything. Its items stay in the queue, and the
    // outer pass reposts for them at its end.
    if (delivering) return 0;
    delivering = true;
    // What is queued now; what these queue runs with the next message.
    for (std::size_t left = queued.size(); left > 0 && !queued.empty(); --left) {
        auto work = std::move(queued.front());
        queued.pop_front();
        // The item is moved out and popped before it runs. Work it queues, or a nested loop it
        // pumps, then never sees it again.
        work();
    }
    delivering = false;
    // One message covers whatever is left over, including work queued while delivery was blocked.
    if (!queued.empty()) PostMessageW(queue_window, WM_RUN_QUEUED, 0, 0);
    return 0;
}

// Registers the window class and creates the HWND_MESSAGE window once. The class name string must
// match between the two calls. Later calls return the same handle.
HWND queue() {
    if (!queue_window) {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &queue_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"VelkaroStandInRuntime";
        RegisterClassW(&window_class);
        queue_window = CreateWindowExW(0, L"VelkaroStandInRuntime", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    }
    return queue_window;
}

// One message is posted per item. Surplus messages find the queue already drained and run nothing.
void post(std::function<void()> work) {
    queued.push_back(std::move(work));
    PostMessageW(queue(), WM_RUN_QUEUED, 0, 0);
}

// An event a test raises: delivered from the loop like any other, and
// handled before the test goes on.
void raise_from_loop(const std::function<void()>& event) {
    // The lambda captures locals by reference. That holds only because this function does not
    // return until done is set, or until GetMessageW fails.
    bool done = false;
    post([&] {
        event();
        done = true;
    });
    MSG message{};
    std::optional<int> quit;
    // GetMessageW returns 0 for WM_QUIT, so the test is >= 0 and the quit is caught below rather
    // than ending the wait. -1, an error, ends the loop.
    while (!done && GetMessageW(&message, nullptr, 0, 0) >= 0) {
        // A quit asked for meanwhile is the caller's loop's to see.
        if (message.message == WM_QUIT) {
            // Only the last quit code is kept. It is reposted after the event has run, so the
            // caller's own loop still sees it.
            quit = static_cast<int>(message.wParam);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (quit) PostQuitMessage(*quit);
}

// The handlers registered for one event, each held with its own reference. The token is the
// 1-based position at registration: the third handler gets 3. Nothing here removes a handler; only
// View::close clears the list.
template <class Handler>
struct Handlers {
    std::vector<ComPtr<Handler>> list;
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        // A null handler is refused. A null token is allowed and simply not filled.
        if (!handler) return E_INVALIDARG;
        list.emplace_back();
        hold(list.back(), handler);
        if (token) token->value = static_cast<INT64>(list.size());
        return S_OK;
    }
    template <class... Args>
    void raise(Args... args) {
        // Invokes a snapshot of the list, each entry with an extra reference. A handler that
        // closes the controller, which clears the list, neither frees itself mid-call nor upsets
        // the iteration. Handlers added during the raise are called next time.
        std::vector<Handler*> now;
        for (auto& handler : list) now.push_back(hand_out(handler.get()));
        for (Handler* handler : now) {
            handler->Invoke(args...);
            handler->Release();
        }
    }
};

// These forward declarations let the code that follows name the COM classes before their
// definitions.
class WebView;
class Controller;
class Settings;
class DownloadOperation;
class Environment;

// Everything about one web view: what the host asked, and its handlers.
struct View {
    // The host window the controller was created for. current_view looks views up by it.
    HWND parent = nullptr;
    // The 1-based number of the environment that made this view; it indexes State::made as number
    // minus one.
    int environment = 0;
    // closed is set by Close or by reset; dead is set when the browser process exits. Either makes
    // state() fail.
    bool closed = false;
    bool dead = false;
    std::vector<std::string> calls;
    // Only the settings the host has put. Absent names take Settings::get's defaults.
    std::map<std::string, BOOL> settings;
    // Glob patterns from AddWebResourceRequestedFilter; filtered() matches addresses against them.
    std::vector<std::wstring> filters;
    // Scripts whose addition has been answered: the next documents run them.
    std::vector<std::string> scripts_added;
    struct Document {
        // injected is the script list copied when the document was loaded; ran lists each
        // ExecuteScript text sent to this document.
        std::string url;
        std::vector<std::string> injected;
        std::vector<std::string> ran;
    };
    // Empty before the first load is delivered, after a navigation the host does not serve, and
    // after a render process exit.
    std::optional<Document> document;
    // How the controller was made, and the colour of its first frame.
    std::string controller_options;
    std::string first_frame;
    // A hung renderer answers no script until it answers again or is replaced.
    bool hung = false;
    // Counts unresponsive reports delivered; stand_in_unresponsive_reports reads it.
    int unresponsive_reports = 0;
    // ExecuteScript answers kept back while hung. release_renderer posts them with one result.
    std::vector<std::function<void(HRESULT)>> held;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting;
    Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_opening;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
    // The view owns its three COM objects, and each of them holds a shared_ptr back to the view.
    // stand_in_reset breaks that cycle by resetting these pointers.
    ComPtr<ICoreWebView2_4> web_view;
    ComPtr<ICoreWebView2Controller2> controller;
    ComPtr<ICoreWebView2Settings5> settings_object;
    // The last download started for this view. stand_in_finish_download completes it, and
    // download_path keeps the path the host left.
    ComPtr<ICoreWebView2DownloadOperation> download;
    std::wstring download_path;

    // Appends one entry to the call log.
    void record(std::string call) { calls.push_back(std::move(call)); }
    // A closed controller drops the host's handlers, as the runtime's does.
    void close() {
        // closed is set first, so any code a released answer reaches sees the view as failed. The
        // document is kept, and stand_in_document_url still reports it.
        closed = true;
        resource_requested.list.clear();
        message_received.list.clear();
        navigation_starting.list.clear();
        new_window_requested.list.clear();
        download_starting.list.clear();
        script_dialog_opening.list.clear();
        process_failed.list.clear();
        release_renderer(E_ABORT);
    }
    // The renderer goes (reload, close): what it held fails.
    void release_renderer(HRESULT result);
    // Gives HRESULT_FROM_WIN32(ERROR_INVALID_STATE) once the view is closed or dead, and S_OK
    // otherwise. Most host calls return it.
    HRESULT state() const { return closed || dead ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK; }
};

struct State {
    // Views are never removed; closed ones stay, and current_view prefers the newest.
    std::vector<std::shared_ptr<View>> views;
    std::vector<std::string> unserved;
    // environments counts environments actually made, and is their last id. environment_attempts
    // counts every call that got past the handler check, failed or not.
    int environments = 0;
    int environment_attempts = 0;
    // The HRESULT, remaining count and synchronous flag used by
    // CreateCoreWebView2EnvironmentWithOptions. They are set through stand_in_fail_environment and
    // stand_in_fail_environment_at_once.
    HRESULT environment_failure = S_OK;
    int environment_failures_left = 0;
    bool environment_fails_at_once = false;
    // A one-shot failure for the next controller creation; create_controller resets it to S_OK as
    // it reads it.
    HRESULT controller_failure = S_OK;
    bool without_background_option = false;
    bool withhold_browser_exit = false;
    bool browser_exit_first = false;
    // Every environment made, the first as number 1, and those whose
    // BrowserProcessExited is held back.
    std::vector<ComPtr<ICoreWebView2Environment>> made;
    // Raw pointers, kept alive by the same environments' entries in made until the reset.
    std::vector<Environment*> withheld;
    std::string user_data_folder;
    std::string custom_schemes;
    // Scheme names from the last environment creation's options; document_served compares them
    // case-insensitively.
    std::vector<std::wstring> scheme_names;
    // Storage for the texts the control functions hand out.
    std::string text;
    // These hold stand_in_request's last answer, so the pointers in StandInResponse stay valid
    // until the next request.
    std::string response_reason, response_headers, response_body;
};
// A function-local static, built on first use. stand_in_reset replaces it with a fresh State.
State& state() {
    static State instance;
    return instance;
}

void View::release_renderer(HRESULT result) {
    // Clearing hung stops timer reports: the timer callback checks this flag. std::exchange
    // empties held before posting, so an answer that hangs the view again starts a fresh list.
    hung = false;
    for (auto& answer : std::exchange(held, {})) {
        // Answers go through the loop rather than running inside Reload, Close or the
        // process-failure call. Every held ExecuteScript completion gets the same result, E_ABORT
        // or S_OK.
        post([answer = std::move(answer), result] { answer(result); });
    }
}

std::shared_ptr<View> current_view(HWND parent) {
    // Searches newest first, so after a second controller is made for the same window, the later
    // view answers, even if it is closed.
    for (auto it = state().views.rbegin(); it != state().views.rend(); ++it) {
        if ((*it)->parent == parent) return *it;
    }
    return nullptr;
}

// Each line ends with '\n', so two lines give "a\nb\n" and none gives "". The text lives in
// State::text.
const char* joined(const std::vector<std::string>& lines) {
    std::string& text = state().text;
    text.clear();
    for (const auto& line : lines) text += line + '\n';
    return text.c_str();
}

bool glob_match(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*') return glob_match(pattern + 1, text) || (*text && glob_match(pattern, text + 1));
    return *text && towlower(*pattern) == towlower(*text) && glob_match(pattern + 1, text + 1);
}

// Settings are kept per view in View::settings, so every Settings object made for one view reads
// and writes the same map.
class Settings final
    : public ComObject<ImplementsAll<ICoreWebView2Settings5Stubs, IID_ICoreWebView2Settings,
                                     IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
                                     IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5>> {
public:
    explicit Settings(std::shared_ptr<View> view) : view_(std::move(view)) {}

// Expands to a get/put pair that passes the property name as a string to get() and put().
#define STAND_IN_SETTING(Name)                                                          \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return get(#Name, value); } \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return put(#Name, value); }
    STAND_IN_SETTING(IsScriptEnabled)
    STAND_IN_SETTING(IsWebMessageEnabled)
    STAND_IN_SETTING(AreDefaultScriptDialogsEnabled)
    STAND_IN_SETTING(IsStatusBarEnabled)
    STAND_IN_SETTING(AreDevToolsEnabled)
    STAND_IN_SETTING(AreDefaultContextMenusEnabled)
    STAND_IN_SETTING(AreHostObjectsAllowed)
    STAND_IN_SETTING(IsZoomControlEnabled)
    STAND_IN_SETTING(IsBuiltInErrorPageEnabled)
    STAND_IN_SETTING(AreBrowserAcceleratorKeysEnabled)
    STAND_IN_SETTING(IsPasswordAutosaveEnabled)
    STAND_IN_SETTING(IsGeneralAutofillEnabled)
    STAND_IN_SETTING(IsPinchZoomEnabled)
#undef STAND_IN_SETTING

private:
    // A setting the host never put reads TRUE, except IsPasswordAutosaveEnabled, which reads FALSE
    // because strcmp gives 0 for that name alone.
    HRESULT get(const char* name, BOOL* value) {
        if (!value) return E_POINTER;
        const auto found = view_->settings.find(name);
        // Everything starts on, as in the runtime (password saving aside).
        *value = found != view_->settings.end() ? found->second : std::strcmp(name, "IsPasswordAutosaveEnabled") != 0;
        return S_OK;
    }
    HRESULT put(const char* name, BOOL value) {
        // Logs the value as 0 or 1, then stores any nonzero BOOL as TRUE.
        view_->record(std::string("Settings.put_") + name + "(" + (value ? "1" : "0") + ")");
        view_->settings[name] = value ? TRUE : FALSE;
        return S_OK;
    }
    std::shared_ptr<View> view_;
};

// Keeps what the host passed to CreateWebResourceResponse: status, reason and headers converted to
// UTF-8, and a reference to the content stream. stand_in_request reads these fields directly.
class WebResourceResponse final
    : public ComObject<Implements<ICoreWebView2WebResourceResponseStubs, IID_ICoreWebView2WebResourceResponse>> {
public:
    WebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
        : status(status), reason(narrow(reason)), headers(narrow(headers)) {
        // A null stream is allowed and leaves content empty; stand_in_request then returns an
        // empty body.
        if (content) hold(this->content, content);
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override { return give(status, value); }
    ComPtr<IStream> content;
    int status;
    std::string reason;
    std::string headers;
};

// Carries the requested address; the method is always "GET".
class WebResourceRequest final
    : public ComObject<Implements<ICoreWebView2WebResourceRequestStubs, IID_ICoreWebView2WebResourceRequest>> {
public:
    explicit WebResourceRequest(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return hand_out(L"GET", method); }

private:
    std::wstring uri_;
};

class WebResourceRequestedArgs final
    : public ComObject<Implements<ICoreWebView2WebResourceRequestedEventArgsStubs,
                                  IID_ICoreWebView2WebResourceRequestedEventArgs>> {
public:
    // The request is created here with the reference new gives it, and lives as long as these
    // arguments.
    explicit WebResourceRequestedArgs(std::wstring uri) { *request_.put() = new WebResourceRequest(std::move(uri)); }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        // Before the host puts a response, this returns a null pointer with S_OK.
        return give(hand_out(request_.get()), request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        return give(hand_out(response_.get()), response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // The host's response is held with a reference of our own; ask_host's callers read
        // response_ to see whether one was set.
        hold(response_, response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        // The context is always DOCUMENT, whatever context the filter was added with.
        return give(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, context);
    }
    ComPtr<ICoreWebView2WebResourceResponse> response_;

private:
    ComPtr<ICoreWebView2WebResourceRequest> request_;
};

// True when any of the view's filters matches; the filter's context plays no part.
bool filtered(const View& view, const std::wstring& uri) {
    for (const auto& filter : view.filters) {
        if (glob_match(filter.c_str(), uri.c_str())) return true;
    }
    return false;
}

// The host's WebResourceRequested handlers, raised here and now; the
// answer is in the arguments' response, if the host set one.
ComPtr<WebResourceRequestedArgs> ask_host(View& view, const std::wstring& uri) {
    // Raises the event synchronously. Callers are already running from the loop: a posted load, or
    // raise_from_loop.
    ComPtr<WebResourceRequestedArgs> args;
    *args.put() = new WebResourceRequestedArgs(uri);
    view.resource_requested.raise(static_cast<ICoreWebView2*>(view.web_view.get()),
                                  static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
    return args;
}

// Whether a navigation gets a document: a filtered address only when the
// host answers it, one of a custom scheme the host does not filter never
// (nobody else serves it). Otherwise the runtime shows its error page.
bool document_served(View& view, const std::wstring& uri) {
    if (filtered(view, uri)) return static_cast<bool>(ask_host(view, uri)->response_);
    const auto colon = uri.find(L':');
    const std::wstring scheme = colon == std::wstring::npos ? std::wstring() : uri.substr(0, colon);
    for (const auto& name : state().scheme_names) {
        if (_wcsicmp(name.c_str(), scheme.c_str()) == 0) return false;
    }
    return true;
}

// Holds a message the page posted. TryGetWebMessageAsString succeeds only for messages raised with
// as_string set.
class WebMessageArgs final
    : public ComObject<Implements<ICoreWebView2WebMessageReceivedEventArgsStubs,
                                  IID_ICoreWebView2WebMessageReceivedEventArgs>> {
public:
    WebMessageArgs(std::wstring source, std::wstring text, bool as_string)
        : source_(std::move(source)), text_(std::move(text)), as_string_(as_string) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return hand_out(source_, value); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return hand_out(text_, value); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        if (!as_string_) {
            // A message that is not a string fails with E_INVALIDARG and a null output, not an
            // empty string.
            if (value) *value = nullptr;
            return E_INVALIDARG;
        }
        return hand_out(text_, value);
    }

private:
    std::wstring source_, text_;
    bool as_string_;
};

// The navigation's address and whether the user started it. IsRedirected is always FALSE.
// navigate_now reads cancel_ after the handlers return.
class NavigationStartingArgs final
    : public ComObject<Implements<ICoreWebView2NavigationStartingEventArgsStubs,
                                  IID_ICoreWebView2NavigationStartingEventArgs>> {
public:
    NavigationStartingArgs(std::wstring uri, BOOL user) : uri_(std::move(uri)), user_(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override { return give(user_, user); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override { return give(FALSE, redirected); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give(cancel_, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    BOOL cancel_ = FALSE;

private:
    std::wstring uri_;
    BOOL user_;
};

// A request to open a new window. stand_in_new_window reports handled_ after the handlers have
// run.
class NewWindowArgs final
    : public ComObject<Implements<ICoreWebView2NewWindowRequestedEventArgsStubs,
                                  IID_ICoreWebView2NewWindowRequestedEventArgs>> {
public:
    NewWindowArgs(std::wstring uri, BOOL user) : uri_(std::move(uri)), user_(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override { return give(user_, user); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give(handled_, handled); }
    BOOL handled_ = FALSE;

private:
    std::wstring uri_;
    BOOL user_;
};

// A download's state begins IN_PROGRESS. stand_in_download and stand_in_finish_download change it;
// StateChanged fires only from the latter.
class DownloadOperation final
    : public ComObject<Implements<ICoreWebView2DownloadOperationStubs, IID_ICoreWebView2DownloadOperation>> {
public:
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return state_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override { return give(state, value); }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return hand_out(result_path, path); }
    // state and result_path are written by the control functions, not by the host.
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    std::wstring result_path;
    Handlers<ICoreWebView2StateChangedEventHandler> state_changed;
};

class DownloadStartingArgs final
    : public ComObject<Implements<ICoreWebView2DownloadStartingEventArgsStubs,
                                  IID_ICoreWebView2DownloadStartingEventArgs>> {
public:
    // path_ starts as the proposed path, and the host may replace it. stand_in_download copies the
    // final value into the operation and the view.
    DownloadStartingArgs(ICoreWebView2DownloadOperation* operation, std::wstring path) : path_(std::move(path)) {
        hold(operation_, operation);
    }
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        return give(hand_out(operation_.get()), operation);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give(cancel_, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return hand_out(path_, path); }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        // A null path is refused and the previous path kept.
        if (!path) return E_INVALIDARG;
        path_ = path;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give(handled_, handled); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    BOOL cancel_ = FALSE;
    BOOL handled_ = FALSE;
    std::wstring path_;

private:
    ComPtr<ICoreWebView2DownloadOperation> operation_;
};

// A page dialog. The address is fixed and the default text is empty. accepted_ turns true only if
// a handler calls Accept.
class ScriptDialogArgs final
    : public ComObject<Implements<ICoreWebView2ScriptDialogOpeningEventArgsStubs,
                                  IID_ICoreWebView2ScriptDialogOpeningEventArgs>> {
public:
    ScriptDialogArgs(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message)
        : kind_(kind), message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(L"app://localhost/index.html", uri); }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override { return give(kind_, kind); }
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override { return hand_out(message_, message); }
    HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override { return hand_out(L"", text); }
    HRESULT STDMETHODCALLTYPE Accept() override {
        accepted_ = true;
        return S_OK;
    }
    bool accepted_ = false;

private:
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
    std::wstring message_;
};

// Carries the failure kind to the host's ProcessFailed handlers.
class ProcessFailedArgs final
    : public ComObject<Implements<ICoreWebView2ProcessFailedEventArgsStubs, IID_ICoreWebView2ProcessFailedEventArgs>> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        return give(kind_, kind);
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Host calls act on the shared View, and navigations are answered later from the loop. Most calls
// are logged before their state check, so refused calls still appear in the log.
class WebView final
    : public ComObject<ImplementsAll<ICoreWebView2_4Stubs, IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
                                     IID_ICoreWebView2_4>> {
public:
    explicit WebView(std::shared_ptr<View> view) : view_(std::move(view)) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        // Hands out the view's single Settings object with a new reference.
        return give(hand_out(view_->settings_object.get()), settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return hand_out(source_, uri); }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        view_->record("Navigate(" + narrow(uri) + ")");
        if (FAILED(view_->state())) return view_->state();
        // A closed or dead view refuses first, then a null address. Either way the call was
        // already logged.
        if (!uri) return E_INVALIDARG;
        // The document runs the scripts added by now, not those still pending.
        load(uri, view_->scripts_added);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        view_->record("Reload()");
        if (FAILED(view_->state())) return view_->state();
        // A new renderer, with every script added.
        view_->release_renderer(E_ABORT);
        load(source_, view_->scripts_added);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        view_->record("AddScriptToExecuteOnDocumentCreated(" + narrow(script) + ")");
        // The handler is kept alive until the posted work invokes it. The result is taken now, so
        // a view closed after this call still sees the script added.
        if (handler) handler->AddRef();
        const HRESULT result = view_->state();
        post([view = view_, handler, result, text = narrow(script)] {
            // The script joins scripts_added only when the completion is delivered. A Navigate
            // made before then runs without it.
            if (SUCCEEDED(result)) view->scripts_added.push_back(text);
            if (!handler) return;
            // Every successful addition gets the same id text, "script-1"; a failure gets a null
            // id.
            handler->Invoke(result, SUCCEEDED(result) ? L"script-1" : nullptr);
            handler->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        view_->record("ExecuteScript(" + narrow(script) + ")");
        // Refused synchronously when the view is closed or dead, and when no document exists:
        // before the first load is delivered, or after an unserved navigation.
        if (FAILED(view_->state())) return view_->state();
        if (!view_->document) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        view_->document->ran.push_back(narrow(script));
        if (handler) handler->AddRef();
        // The completion runs once with the given result. A success carries the JSON text "null",
        // and a failure a null string.
        auto answer = [handler](HRESULT result) {
            if (!handler) return;
            handler->Invoke(result, SUCCEEDED(result) ? L"null" : nullptr);
            handler->Release();
        };
        if (view_->hung) {
            // While the renderer is hung, the answer waits in held. stand_in_hang_renderer with 0,
            // Reload, Close or a process exit releases it.
            view_->held.emplace_back(std::move(answer));
        } else {
            post([answer] { answer(S_OK); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
        view_->record("OpenDevToolsWindow()");
        // Only logs the call and reports the view's state; no window opens.
        return view_->state();
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // Logged with the context number. The filter is stored even on a closed view, and a null
        // pattern is refused after logging.
        view_->record("AddWebResourceRequestedFilter(" + narrow(uri) + "," + std::to_string(context) + ")");
        if (!uri) return E_INVALIDARG;
        view_->filters.emplace_back(uri);
        return S_OK;
    }

// Each expansion logs "add_Name" and appends the handler to the matching list in View. The handler
// is held, and the token is set to its position.
#define STAND_IN_EVENT(Name, Handler, list)                                                              \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {     \
        view_->record("add_" #Name);                                                                     \
        return view_->list.add(handler, token);                                                          \
    }
    STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested)
    STAND_IN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, message_received)
    STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting)
    STAND_IN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested)
    STAND_IN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting)
    STAND_IN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, script_dialog_opening)
    STAND_IN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed)
#undef STAND_IN_EVENT

    // NavigationStarting, then, unless the host cancels it, the document.
    void load(std::wstring uri, std::vector<std::string> scripts) {
        // The view holds this object until the reset, which drops the queue.
        post([view = view_, self = this, uri = std::move(uri), scripts = std::move(scripts)] {
            // The view's state is checked when the message arrives. A navigation asked for just
            // before Close or a browser exit is dropped.
            if (SUCCEEDED(view->state())) self->navigate_now(uri, FALSE, scripts);
        });
    }
    // Whether the host let the navigation go on; if so, the new document.
    bool navigate_now(const std::wstring& uri, BOOL user_initiated, const std::vector<std::string>& scripts) {
        // Raises NavigationStarting synchronously, then reads the cancel flag.
        ComPtr<NavigationStartingArgs> args;
        *args.put() = new NavigationStartingArgs(uri, user_initiated);
        view_->navigation_starting.raise(static_cast<ICoreWebView2*>(this),
                                         static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
        // A cancelled navigation changes neither source_ nor the document, and returns false.
        if (args->cancel_) return false;
        // source_ moves to the new address even when the document is not served, so Reload retries
        // the same address.
        source_ = uri;
        // The error page is the runtime's, not a document of the host's.
        if (document_served(*view_, uri)) {
            // A served document starts with the given script snapshot as injected and an empty ran
            // list, replacing the previous document.
            view_->document = View::Document{narrow(uri.c_str()), scripts, {}};
        } else {
            view_->document.reset();
        }
        return true;
    }

private:
    std::shared_ptr<View> view_;
    std::wstring source_;
};

class Controller final
    : public ComObject<ImplementsAll<ICoreWebView2Controller2Stubs, IID_ICoreWebView2Controller,
                                     IID_ICoreWebView2Controller2>> {
public:
    // Controller calls are logged and stored even after Close. The value is kept, but the view's
    // state is returned.
    explicit Controller(std::shared_ptr<View> view) : view_(std::move(view)) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override { return give(visible_, visible); }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        view_->record(std::string("put_IsVisible(") + (visible ? "1" : "0") + ")");
        // The value is stored before the state check, so get_IsVisible reflects it even when the
        // call failed.
        visible_ = visible;
        return view_->state();
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return give(bounds_, bounds); }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        view_->record("put_Bounds(" + std::to_string(bounds.left) + "," + std::to_string(bounds.top) + "," +
                      std::to_string(bounds.right) + "," + std::to_string(bounds.bottom) + ")");
        // Bounds are only recorded and stored; nothing is drawn.
        bounds_ = bounds;
        return view_->state();
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        view_->record("MoveFocus(" + std::to_string(reason) + ")");
        return view_->state();
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        view_->record("NotifyParentWindowPositionChanged()");
        return view_->state();
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        view_->record("Close()");
        // Returns S_OK even when called a second time. View::close clears the handlers and fails
        // held scripts with E_ABORT.
        view_->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
        // Casts to the base interface, then adds a reference for the caller.
        return give(hand_out(static_cast<ICoreWebView2*>(view_->web_view.get())), web_view);
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override { return give(view_->parent, parent); }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override {
        return give(background_, colour);
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
        view_->record("put_DefaultBackgroundColor(" + std::to_string(colour.A) + "," + std::to_string(colour.R) + "," +
                      std::to_string(colour.G) + "," + std::to_string(colour.B) + ")");
        background_ = colour;
        return view_->state();
    }

private:
    std::shared_ptr<View> view_;
    // A new controller reports itself visible with empty bounds and an opaque white background
    // until the host says otherwise.
    BOOL visible_ = TRUE;
    RECT bounds_{};
    COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

class ControllerOptions final
    : public ComObject<ImplementsAll<ICoreWebView2ControllerOptions3Stubs, IID_ICoreWebView2ControllerOptions,
                                     IID_ICoreWebView2ControllerOptions2, IID_ICoreWebView2ControllerOptions3>> {
public:
    // When stand_in_without_background_option is set, asking for the ControllerOptions3 interface
    // fails as it would against a runtime that lacks it. Other interfaces still resolve through
    // ComObject.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // A runtime older than the option answers as the runtime would.
        if (state().without_background_option && IsEqualIID(riid, IID_ICoreWebView2ControllerOptions3)) {
            if (out) *out = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override {
        // An unset background reads as opaque white; background being empty still shows as "unset"
        // in the controller's log text.
        return give(background ? *background : WHITE, colour);
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
        background = colour;
        return S_OK;
    }
    // Opaque white, in field order A, R, G, B.
    static constexpr COREWEBVIEW2_COLOR WHITE{255, 255, 255, 255};
    std::optional<COREWEBVIEW2_COLOR> background;
};

// Formats the channels in field order as decimal text: white gives "255,255,255,255".
std::string describe(COREWEBVIEW2_COLOR colour) {
    return std::to_string(colour.A) + "," + std::to_string(colour.R) + "," + std::to_string(colour.G) + "," +
           std::to_string(colour.B);
}

// The colour a new controller draws first: the documented environment
// setting (AARRGGBB in hex) wins over the options, and white is the default.
COREWEBVIEW2_COLOR first_frame_colour(const ControllerOptions* options) {
    // A value in the environment variable takes precedence over the options. It is read as hex
    // AARRGGBB: "FF00FF00" gives A=255, R=0, G=255, B=0, described as "255,0,255,0".
    wchar_t value[32] = {};
    if (GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, 32) > 0) {
        const unsigned long argb = wcstoul(value, nullptr, 16);
        return COREWEBVIEW2_COLOR{static_cast<BYTE>(argb >> 24), static_cast<BYTE>(argb >> 16),
                                  static_cast<BYTE>(argb >> 8), static_cast<BYTE>(argb)};
    }
    // Without the variable, the colour put on the options is used if there is one, and white
    // otherwise.
    return options && options->background ? *options->background : ControllerOptions::WHITE;
}

// Every browser exit is reported with the FAILED kind.
class BrowserExitedArgs final
    : public ComObject<Implements<ICoreWebView2BrowserProcessExitedEventArgsStubs,
                                  IID_ICoreWebView2BrowserProcessExitedEventArgs>> {
public:
    HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
        return give(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED, kind);
    }
};

// Creates controllers, controller options and resource responses, and raises BrowserProcessExited
// once its browser process is gone. The id is its 1-based number among the environments made.
class Environment final
    : public ComObject<ImplementsAll<ICoreWebView2Environment10Stubs, IID_ICoreWebView2Environment,
                                     IID_ICoreWebView2Environment2, IID_ICoreWebView2Environment3,
                                     IID_ICoreWebView2Environment4, IID_ICoreWebView2Environment5,
                                     IID_ICoreWebView2Environment6, IID_ICoreWebView2Environment7,
                                     IID_ICoreWebView2Environment8, IID_ICoreWebView2Environment9,
                                     IID_ICoreWebView2Environment10>> {
public:
    explicit Environment(int id) : id_(id) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // A plain creation takes no options, so the controller's option text stays empty.
        return create_controller(parent, nullptr, handler);
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
        if (!options) return E_POINTER;
        *options = new ControllerOptions();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parent, ICoreWebView2ControllerOptions* options,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // Null options are refused synchronously.
        if (!options) return E_INVALIDARG;
        // Only options this environment made.
        return create_controller(parent, static_cast<ControllerOptions*>(options), handler);
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        if (!response) return E_POINTER;
        *response = new WebResourceResponse(content, status, reason, headers);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        // A fixed version text.
        return hand_out(L"0.0.0.0 stand-in", version);
    }
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        // Handlers are kept for the environment's lifetime; there is no removal.
        return browser_exited_.add(handler, token);
    }

    // The browser process is gone: no more controllers, and the host hears
    // of it once everything is released.
    void browser_failed() {
        // Marking dead refuses any later controller creation with ERROR_INVALID_STATE.
        dead_ = true;
        if (state().withhold_browser_exit) {
            // The event is kept back until stand_in_withhold_browser_exit(FALSE) releases it.
            state().withheld.push_back(this);
            return;
        }
        browser_exited();
    }
    void browser_exited() {
        // Held by the state until the reset, which drops the queue.
        post([this] {
            ComPtr<BrowserExitedArgs> args;
            *args.put() = new BrowserExitedArgs();
            browser_exited_.raise(static_cast<ICoreWebView2Environment*>(this),
                                  static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args.get()));
        });
    }

private:
    HRESULT create_controller(HWND parent, ControllerOptions* options,
                              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        // A null handler, a handle that is not a window, or a dead environment is refused
        // synchronously, and the handler is never invoked.
        if (!handler) return E_INVALIDARG;
        if (!IsWindow(parent)) return E_INVALIDARG;
        if (dead_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        handler->AddRef();
        // Reading the failure also resets it, so stand_in_fail_controller affects only the next
        // creation.
        const HRESULT failure = std::exchange(state().controller_failure, S_OK);
        const int id = id_;
        // With options the text reads "DefaultBackgroundColor=255,0,0,0", or
        // "DefaultBackgroundColor=unset" when none was put. Without options it is empty.
        const std::string made_with =
            !options ? std::string()
                     : "DefaultBackgroundColor=" + (options->background ? describe(*options->background) : "unset");
        // The first frame is drawn as the controller comes up, before the host hears of it.
        const std::string first_frame = describe(first_frame_colour(options));
        post([handler, parent, failure, id, made_with, first_frame] {
            // A failed creation makes no view and passes a null controller.
            if (FAILED(failure)) {
                handler->Invoke(failure, nullptr);
                handler->Release();
                return;
            }
            // The view and its three objects are built only on delivery. Until then, current_view
            // cannot find a view for this window.
            auto view = std::make_shared<View>();
            view->parent = parent;
            view->environment = id;
            view->controller_options = made_with;
            view->first_frame = first_frame;
            *view->settings_object.put() = new Settings(view);
            *view->web_view.put() = new WebView(view);
            *view->controller.put() = new Controller(view);
            state().views.push_back(view);
            // The view is registered before the handler runs, so control functions called from the
            // handler already find it.
            handler->Invoke(S_OK, view->controller.get());
            handler->Release();
        });
        return S_OK;
    }

    int id_;
    bool dead_ = false;
    Handlers<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited_;
};

// What the host's options say about its custom schemes.
std::string describe_schemes(ICoreWebView2EnvironmentOptions* options) {
    // Options lacking the EnvironmentOptions4 interface, or null options, give empty text and
    // record no scheme names.
    ComPtr<ICoreWebView2EnvironmentOptions4> options4;
    if (!options || FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, options4.put_void()))) {
        return {};
    }
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
    // One line per scheme, such as "app secure=1 authority=0 origins=a,b", joined by '\n'. The
    // BOOLs are printed as their numeric values.
    if (FAILED(options4->GetCustomSchemeRegistrations(&count, &schemes))) return {};
    std::string out;
    for (UINT32 i = 0; i < count; ++i) {
        ICoreWebView2CustomSchemeRegistration* scheme = schemes[i];
        LPWSTR name = nullptr;
        BOOL secure = FALSE, authority = FALSE;
        scheme->get_SchemeName(&name);
        scheme->get_TreatAsSecure(&secure);
        scheme->get_HasAuthorityComponent(&authority);
        // Names are recorded before the text is built. A null name is stored as empty, so an
        // address with no scheme counts as matching it.
        state().scheme_names.emplace_back(name ? name : L"");
        UINT32 origin_count = 0;
        LPWSTR* origins = nullptr;
        scheme->GetAllowedOrigins(&origin_count, &origins);
        if (!out.empty()) out += '\n';
        out += narrow(name) + " secure=" + std::to_string(secure) + " authority=" + std::to_string(authority) +
               " origins=";
        for (UINT32 j = 0; j < origin_count; ++j) {
            out += (j ? "," : "") + narrow(origins[j]);
            // The strings, arrays and registrations these getters hand out belong to the caller,
            // so each is freed or released once read.
            CoTaskMemFree(origins[j]);
        }
        CoTaskMemFree(origins);
        CoTaskMemFree(name);
        scheme->Release();
    }
    CoTaskMemFree(static_cast<void*>(schemes));
    return out;
}

// Raises ProcessFailed synchronously on one view. Callers run it from the loop.
void raise_process_failed(View& view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    ComPtr<ProcessFailedArgs> args;
    *args.put() = new ProcessFailedArgs(kind);
    view.process_failed.raise(static_cast<ICoreWebView2*>(view.web_view.get()),
                              static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
}

}  // namespace

// Appends the method name to the list that stand_in_unserved_calls returns, one name per line.
void stand_in_unserved(const char* method) { state().unserved.emplace_back(method); }

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // A null handler is refused before the attempt is counted.
    if (!handler) return E_POINTER;
    ++state().environment_attempts;
    // The runtime needs COM on the calling thread and says so at once.
    APTTYPE apartment{};
    APTTYPEQUALIFIER qualifier{};
    // Without COM on this thread the call fails at once, before the folder and schemes are
    // recorded.
    if (CoGetApartmentType(&apartment, &qualifier) == CO_E_NOTINITIALIZED) return CO_E_NOTINITIALIZED;
    // The folder and scheme descriptions are overwritten on every attempt that gets this far,
    // including failing ones.
    state().user_data_folder = narrow(user_data_folder);
    state().scheme_names.clear();
    state().custom_schemes = describe_schemes(options);
    HRESULT failure = S_OK;
    // stand_in_fail_environment(E_FAIL, 2) makes the next two attempts fail; the third makes
    // environment number 1.
    if (state().environment_failures_left > 0) {
        --state().environment_failures_left;
        failure = state().environment_failure;
        // As the loader's own refusals: the handler never hears of it.
        if (state().environment_fails_at_once) return failure;
    }
    // The handler is kept alive until the posted work invokes it.
    handler->AddRef();
    post([handler, failure] {
        if (FAILED(failure)) {
            handler->Invoke(failure, nullptr);
        } else {
            state().made.emplace_back();
            *state().made.back().put() = new Environment(++state().environments);
            handler->Invoke(S_OK, state().made.back().get());
        }
        handler->Release();
    });
    return S_OK;
}

extern "C" {

// Closes every view and drops its COM objects, which breaks the view-object cycle. It then
// discards queued work, stops all timers and starts a new State.
void stand_in_reset(void) {
    // A view and its objects hold each other; the host may still hold some.
    for (auto& view : state().views) {
        view->close();
        view->web_view.reset();
        view->controller.reset();
        view->settings_object.reset();
        view->download.reset();
    }
    // Work still queued is dropped without running. Its posted messages later find the queue
    // empty.
    queued.clear();
    for (const auto& [id, tick] : timers) KillTimer(queue(), id);
    timers.clear();
    state() = State{};
}

// Also clears the synchronous flag, so the failures are reported through the handler.
void stand_in_fail_environment(HRESULT result, int times) {
    state().environment_failure = result;
    state().environment_failures_left = times;
    state().environment_fails_at_once = false;
}

// The flag is set after stand_in_fail_environment has cleared it.
void stand_in_fail_environment_at_once(HRESULT result, int times) {
    stand_in_fail_environment(result, times);
    state().environment_fails_at_once = true;
}

// Applies to the next controller creation only.
void stand_in_fail_controller(HRESULT result) { state().controller_failure = result; }

int stand_in_environments_created(void) { return state().environments; }

// Returns 0 when no view exists for the window.
int stand_in_environment_of(HWND parent) {
    auto view = current_view(parent);
    return view ? view->environment : 0;
}

int stand_in_environment_attempts(void) { return state().environment_attempts; }

// Takes effect for options queried after this call.
void stand_in_without_background_option(BOOL without) { state().without_background_option = without != FALSE; }

// The returned pointer is into State::text and stays valid until the next call that fills it.
const char* stand_in_controller_options(HWND parent) {
    auto view = current_view(parent);
    state().text = view ? view->controller_options : std::string();
    return state().text.c_str();
}

const char* stand_in_first_frame(HWND parent) {
    auto view = current_view(parent);
    state().text = view ? view->first_frame : std::string();
    return state().text.c_str();
}

const char* stand_in_document_url(HWND parent) {
    auto view = current_view(parent);
    state().text = view && view->document ? view->document->url : std::string();
    return state().text.c_str();
}

// Counts injected or ran scripts of the current document; 0 without a view or a document.
size_t stand_in_document_script_count(HWND parent, StandInScripts which) {
    auto view = current_view(parent);
    if (!view || !view->document) return 0;
    return (which == STAND_IN_SCRIPTS_INJECTED ? view->document->injected : view->document->ran).size();
}

// An index past the end, or no document, gives an empty string.
const char* stand_in_document_script(HWND parent, StandInScripts which, size_t index) {
    auto view = current_view(parent);
    state().text.clear();
    if (view && view->document) {
        const auto& scripts = which == STAND_IN_SCRIPTS_INJECTED ? view->document->injected : view->document->ran;
        if (index < scripts.size()) state().text = scripts[index];
    }
    return state().text.c_str();
}

const char* stand_in_user_data_folder(void) { return state().user_data_folder.c_str(); }
const char* stand_in_custom_schemes(void) { return state().custom_schemes.c_str(); }

// A dead view still counts; only Close or reset ends it.
BOOL stand_in_has_view(HWND parent) {
    auto view = current_view(parent);
    return view && !view->closed;
}

// Counts the newest view's logged calls; 0 when the window has none.
size_t stand_in_call_count(HWND parent) {
    auto view = current_view(parent);
    return view ? view->calls.size() : 0;
}

const char* stand_in_call(HWND parent, size_t index) {
    auto view = current_view(parent);
    state().text = view && index < view->calls.size() ? view->calls[index] : std::string();
    return state().text.c_str();
}

const char* stand_in_unserved_calls(void) { return joined(state().unserved); }

// Only a filtered address reaches the host; anything else, or a request the host left unanswered,
// gives FALSE. The handlers run from the loop, and this call returns once they have.
BOOL stand_in_request(HWND parent, const char* uri, StandInResponse* response) {
    auto view = current_view(parent);
    if (!view || !response) return FALSE;
    const std::wstring address = widen(uri);
    if (!filtered(*view, address)) return FALSE;
    ComPtr<WebResourceRequestedArgs> args;
    raise_from_loop([&] { args = ask_host(*view, address); });
    auto* answer = static_cast<WebResourceResponse*>(args->response_.get());
    if (!answer) return FALSE;
    std::string& body = state().response_body;
    body.clear();
    if (answer->content) {
        // The stream is rewound first, so a response read earlier is read again from its start.
        LARGE_INTEGER start{};
        answer->content->Seek(start, STREAM_SEEK_SET, nullptr);
        char chunk[65536];
        // Reads in chunks of up to 64 KiB until a read returns no bytes or fails.
        ULONG read = 0;
        while (SUCCEEDED(answer->content->Read(chunk, sizeof chunk, &read)) && read > 0) body.append(chunk, read);
    }
    state().response_reason = answer->reason;
    state().response_headers = answer->headers;
    response->status = answer->status;
    response->reason = state().response_reason.c_str();
    response->headers = state().response_headers.c_str();
    // The body pointer aims into State::response_body and stays valid until the next request.
    response->body = reinterpret_cast<const unsigned char*>(body.data());
    response->body_size = body.size();
    return TRUE;
}

HRESULT stand_in_post_message(HWND parent, const char* source, const char* text, BOOL as_string) {
    auto view = current_view(parent);
    if (!view) return E_INVALIDARG;
    // Only a document posts, and a hung one posts nothing.
    if (FAILED(view->state())) return view->state();
    if (!view->document || view->hung) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<WebMessageArgs> args;
    *args.put() = new WebMessageArgs(widen(source), widen(text), as_string != FALSE);
    // The handlers have run by the time this returns S_OK.
    raise_from_loop([&] {
        view->message_received.raise(static_cast<ICoreWebView2*>(view->web_view.get()),
                                     static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
    });
    return S_OK;
}

// A navigation started by the page. The host's NavigationStarting handlers decide, and the result
// is TRUE unless one cancels. The view's state is not checked here.
BOOL stand_in_navigation(HWND parent, const char* uri, BOOL user_initiated) {
    auto view = current_view(parent);
    if (!view) return FALSE;
    bool allowed = false;
    raise_from_loop([&] {
        // The document runs every script added by now.
        allowed = static_cast<WebView*>(view->web_view.get())->navigate_now(widen(uri), user_initiated,
                                                                             view->scripts_added);
    });
    return allowed;
}

// Returns whether any handler marked the request handled.
BOOL stand_in_new_window(HWND parent, const char* uri, BOOL user_initiated) {
    auto view = current_view(parent);
    if (!view) return FALSE;
    ComPtr<NewWindowArgs> args;
    *args.put() = new NewWindowArgs(widen(uri), user_initiated);
    raise_from_loop([&] {
        view->new_window_requested.raise(static_cast<ICoreWebView2*>(view->web_view.get()),
                                         static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
    });
    return args->handled_;
}

// Raises DownloadStarting and reports the outcome: cancelled, taken by the host, or left to the
// runtime's own UI. With no view the result is cancelled.
StandInDownload stand_in_download(HWND parent, const char* proposed_path) {
    auto view = current_view(parent);
    if (!view) return STAND_IN_DOWNLOAD_CANCELLED;
    ComPtr<DownloadOperation> operation;
    *operation.put() = new DownloadOperation();
    ComPtr<DownloadStartingArgs> args;
    *args.put() = new DownloadStartingArgs(operation.get(), widen(proposed_path));
    raise_from_loop([&] {
        view->download_starting.raise(static_cast<ICoreWebView2*>(view->web_view.get()),
                                      static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
    });
    // The path the host left, possibly the proposed one, becomes the operation's result path and
    // the view's download path.
    operation->result_path = args->path_;
    view->download_path = args->path_;
    // The view keeps the operation, cancelled or not, for stand_in_finish_download.
    hold(view->download, static_cast<ICoreWebView2DownloadOperation*>(operation.get()));
    if (args->cancel_) {
        // A cancelled download becomes INTERRUPTED without raising StateChanged.
        operation->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
        return STAND_IN_DOWNLOAD_CANCELLED;
    }
    return args->handled_ ? STAND_IN_DOWNLOAD_TAKEN : STAND_IN_DOWNLOAD_DEFAULT_UI;
}

const char* stand_in_download_path(HWND parent) {
    auto view = current_view(parent);
    state().text = view ? narrow(view->download_path.c_str()) : std::string();
    return state().text.c_str();
}

// Nothing happens without a view or a started download.
void stand_in_finish_download(HWND parent, const char* content, BOOL completed) {
    auto view = current_view(parent);
    if (!view || !view->download) return;
    auto* operation = static_cast<DownloadOperation*>(view->download.get());
    if (completed) {
        // A completed download overwrites the file at the result path with the given content. An
        // interrupted one leaves the file alone.
        std::ofstream file(operation->result_path.c_str(), std::ios::binary | std::ios::trunc);
        file << (content ? content : "");
    }
    operation->state = completed ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    // StateChanged carries null arguments; the host reads the new state from the operation.
    raise_from_loop([&] {
        operation->state_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(operation),
                                       static_cast<IUnknown*>(nullptr));
    });
}

// The host sees a dialog only when it has put AreDefaultScriptDialogsEnabled to FALSE and has a
// handler. Otherwise the result is native. A handler that never calls Accept dismisses the dialog.
StandInDialog stand_in_script_dialog(HWND parent, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const char* message) {
    auto view = current_view(parent);
    if (!view) return STAND_IN_DIALOG_NATIVE;
    // The runtime raises the event only when its own dialogs are off.
    const auto defaults = view->settings.find("AreDefaultScriptDialogsEnabled");
    if (defaults == view->settings.end() || defaults->second || view->script_dialog_opening.list.empty()) {
        return STAND_IN_DIALOG_NATIVE;
    }
    ComPtr<ScriptDialogArgs> args;
    *args.put() = new ScriptDialogArgs(kind, widen(message));
    raise_from_loop([&] {
        view->script_dialog_opening.raise(static_cast<ICoreWebView2*>(view->web_view.get()),
                                          static_cast<ICoreWebView2ScriptDialogOpeningEventArgs*>(args.get()));
    });
    return args->accepted_ ? STAND_IN_DIALOG_ACCEPTED : STAND_IN_DIALOG_DISMISSED;
}

void stand_in_process_failed(HWND parent, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto failed = current_view(parent);
    if (!failed) return;
    // By default only this view hears the failure.
    std::vector<std::shared_ptr<View>> reached{failed};
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        reached.clear();
        // A browser exit reaches every open view of the same environment. Each becomes dead, and
        // its held scripts fail with E_ABORT.
        for (auto& view : state().views) {
            if (view->environment == failed->environment && !view->closed) reached.push_back(view);
        }
        for (auto& view : reached) {
            view->dead = true;
            view->release_renderer(E_ABORT);
        }
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        // The page is gone; the runtime shows an error page of its own.
        failed->document.reset();
        // Held scripts are answered with E_ABORT, and ExecuteScript is refused until a new
        // document loads.
        failed->release_renderer(E_ABORT);
    }
    auto* environment =
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
            ? static_cast<Environment*>(state().made[static_cast<std::size_t>(failed->environment - 1)].get())
            : nullptr;
    // The runtime gives the two events in no fixed order.
    if (environment && state().browser_exit_first) environment->browser_failed();
    raise_from_loop([&] {
        // Every reached view gets ProcessFailed, and this call returns once they have.
        for (auto& view : reached) raise_process_failed(*view, kind);
    });
    // Otherwise the exit is queued only after the ProcessFailed handlers have run.
    if (environment && !state().browser_exit_first) environment->browser_failed();
}

// Affects later browser process failures only.
void stand_in_browser_exit_first(BOOL first) { state().browser_exit_first = first != FALSE; }

void stand_in_withhold_browser_exit(BOOL withhold) {
    state().withhold_browser_exit = withhold != FALSE;
    if (withhold) return;
    // Each withheld environment's event is posted in the order the failures happened.
    for (auto* environment : std::exchange(state().withheld, {})) environment->browser_exited();
}

void stand_in_hang_renderer(HWND parent, UINT interval_ms) {
    auto view = current_view(parent);
    if (!view) return;
    // The view's address serves as the timer id, so each live view has its own timer. Hanging the
    // same view again replaces its timer.
    const auto id = reinterpret_cast<UINT_PTR>(view.get());
    // An interval of 0 stops the reports and answers every held script with S_OK.
    if (interval_ms == 0) {
        KillTimer(queue(), id);
        timers.erase(id);
        view->release_renderer(S_OK);
        return;
    }
    view->hung = true;
    // The callback holds only a weak pointer, so the timer does not keep a reset view alive. Once
    // hung is cleared, or the view is closed or dead, it keeps firing but reports nothing.
    timers[id] = [weak = std::weak_ptr<View>(view)] {
        auto hung = weak.lock();
        if (!hung || !hung->hung || FAILED(hung->state())) return;
        // Each report runs from the queue. It counts itself and raises an unresponsive
        // ProcessFailed without changing the document.
        post([hung] {
            ++hung->unresponsive_reports;
            raise_process_failed(*hung, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        });
    };
    SetTimer(queue(), id, interval_ms, nullptr);
}

// Returns 0 when no view exists for the window.
int stand_in_unresponsive_reports(HWND parent) {
    auto view = current_view(parent);
    return view ? view->unresponsive_reports : 0;
}

}  // extern "C"
