// A Windows build without the WebView2 SDK: windows, but no web view.
#include "shell/webview_host.h"

namespace shell {

base::Result<std::unique_ptr<WebViewEnvironment>> create_webview_environment(App&, const PlatformOptions&) {
    return base::fail(
        "no web view is available: this build has no WebView2 host (configure with VELKARO_WEBVIEW2_SDK to add it)");
}

}  // namespace shell
