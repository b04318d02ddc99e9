// The WebView2 SDK includes "EventToken.h"; mingw-w64 ships the same
// declarations as <eventtoken.h>, and file names are case-sensitive here.
#pragma once

#include <eventtoken.h>
