// The control side of the stand-in WebView2 runtime (a WebView2Loader.dll of
// our own, for tests only): what the host asked of it, and the runtime's
// events raised on demand. A web view is named by its parent window.
//
// UI thread only, the thread that created the environment. Completions and
// events reach the host only through that thread's message loop, one at a
// time, never inside the call that caused them; a control function that
// raises an event runs the loop until the host has handled it. Texts are
// UTF-8 and stay valid until the next call of a function that returns one.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <stddef.h>

extern "C" {

// Forgets every environment, web view, recorded call and planned failure.
void stand_in_reset(void);

// The next `times` environment creations (or the next controller
// creation) answer `result` through their completion handler; or the
// creations return it at once and never call the handler, as the loader
// does without a runtime. On a thread without COM a creation returns
// CO_E_NOTINITIALIZED at once.
void stand_in_fail_environment(HRESULT result, int times);
void stand_in_fail_environment_at_once(HRESULT result, int times);
void stand_in_fail_controller(HRESULT result);

// Environments created (successfully) since the reset, the creations asked
// for (failed ones too), and the one a web view belongs to (1 for the
// first; 0 when there is no such view).
int stand_in_environments_created(void);
int stand_in_environment_attempts(void);
int stand_in_environment_of(HWND parent);
// What the last environment creation was given: the user-data folder and
// the custom schemes ("app secure=1 authority=1 origins=app://localhost").
const char* stand_in_user_data_folder(void);
const char* stand_in_custom_schemes(void);

// A runtime whose controller options have no default background colour
// (older than ICoreWebView2ControllerOptions3).
void stand_in_without_background_option(BOOL without);
// How the window's controller was made: "" without options, else
// "DefaultBackgroundColor=A,R,G,B" (or "=unset"); and the colour of its first
// frame, drawn before the host hears of the controller ("255,255,255,255" is
// the runtime's white; WEBVIEW2_DEFAULT_BACKGROUND_COLOR overrides options).
const char* stand_in_controller_options(HWND parent);
const char* stand_in_first_frame(HWND parent);

// The window's current document: its address ("" while there is none: before
// the first navigation, after its renderer exited, and while the runtime
// shows its error page: a navigation to an address the host filters gets a
// document only when the host's WebResourceRequested handler answers it,
// one to an unfiltered address of a custom scheme never), the scripts it was
// created with (those whose addition had been answered when it was
// navigated to) and the scripts run in it.
enum StandInScripts { STAND_IN_SCRIPTS_INJECTED, STAND_IN_SCRIPTS_RAN };
const char* stand_in_document_url(HWND parent);
size_t stand_in_document_script_count(HWND parent, StandInScripts which);
const char* stand_in_document_script(HWND parent, StandInScripts which, size_t index);

// Whether a live web view (its controller not closed) is in that window.
BOOL stand_in_has_view(HWND parent);
// The calls the host made on the window's current web view, its controller
// and its settings, in order, one text each: "Navigate(url)",
// "put_IsVisible(1)", "put_Bounds(6,6,574,454)",
// "put_DefaultBackgroundColor(0,0,0,0)", "Settings.put_IsZoomControlEnabled(0)",
// "AddScriptToExecuteOnDocumentCreated(<script>)", "ExecuteScript(<script>)".
size_t stand_in_call_count(HWND parent);
const char* stand_in_call(HWND parent, size_t index);
// Calls of any object the stand-in has no answer for ("ICoreWebView2::GoBack"),
// one per line.
const char* stand_in_unserved_calls(void);

// A request of the page through the host's WebResourceRequested handler.
// FALSE when no filter of the host matches or the host set no response.
struct StandInResponse {
    int status;
    const char* reason;
    const char* headers;
    const unsigned char* body;
    size_t body_size;
};
BOOL stand_in_request(HWND parent, const char* uri, StandInResponse* response);

// A message posted by the document, its origin given as `source`: a string,
// or JSON that is no string. Fails without a document or while it is hung.
HRESULT stand_in_post_message(HWND parent, const char* source, const char* text, BOOL as_string);

// NavigationStarting: TRUE when the host let it go on.
BOOL stand_in_navigation(HWND parent, const char* uri, BOOL user_initiated);
// NewWindowRequested: TRUE when the host handled it (no window of the runtime's own).
BOOL stand_in_new_window(HWND parent, const char* uri, BOOL user_initiated);

// DownloadStarting for a file the runtime would save at `proposed_path`.
enum StandInDownload { STAND_IN_DOWNLOAD_CANCELLED, STAND_IN_DOWNLOAD_TAKEN, STAND_IN_DOWNLOAD_DEFAULT_UI };
StandInDownload stand_in_download(HWND parent, const char* proposed_path);
// Where the host asked the download to go.
const char* stand_in_download_path(HWND parent);
// Ends the window's last download: `content` written to its path, or interrupted.
void stand_in_finish_download(HWND parent, const char* content, BOOL completed);

// A script dialog of the page (alert, confirm, prompt, beforeunload).
enum StandInDialog { STAND_IN_DIALOG_NATIVE, STAND_IN_DIALOG_DISMISSED, STAND_IN_DIALOG_ACCEPTED };
StandInDialog stand_in_script_dialog(HWND parent, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const char* message);

// ProcessFailed of that kind for the window's view. A render-process exit
// takes its document. A browser-process exit reaches every view of the
// environment and leaves them and the environment dead, as the runtime's
// does; the environment's BrowserProcessExited follows, unless withheld
// (until the withholding ends) or asked to come first (the runtime
// promises no order).
void stand_in_process_failed(HWND parent, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
void stand_in_withhold_browser_exit(BOOL withhold);
void stand_in_browser_exit_first(BOOL first);

// Keeps the window's renderer hung (interval > 0): ProcessFailed with
// RENDER_PROCESS_UNRESPONSIVE every interval, and scripts unanswered, until
// it answers again (interval 0, held scripts then complete) or is replaced
// by a reload. The reports raised so far:
void stand_in_hang_renderer(HWND parent, UINT interval_ms);
int stand_in_unresponsive_reports(HWND parent);

}  // extern "C"
