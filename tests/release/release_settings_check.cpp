// A release build takes its API host and its trusted roots from the build
// alone: started with both development variables set, it must ignore them.
// Built only when VELKARO_DEV_BUILD is off; the test runs it with the
// variables in its environment.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/audio_socket.h"
#include "audio/tls_stream.h"
#include "build_settings.h"

static_assert(!VELKARO_DEV_BUILD, "this check belongs to release builds");

int main() {
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
        if (!ok) ++failures;
    };
    const char* host = std::getenv("VELKARO_API_HOST");
    const char* ca = std::getenv("VELKARO_EXTRA_CA_FILE");
    check(host && *host && ca && *ca, "the process was started with VELKARO_API_HOST and VELKARO_EXTRA_CA_FILE set");
    check(audio::audio_api_host() == VELKARO_API_HOST_DEFAULT, "the API host is the built-in one");
    check(audio::audio_tls_trust().extra_ca_file.empty(), "no extra trusted root is taken from the environment");
    std::printf("%d passed, %d failed\n", 3 - failures, failures);
    return failures == 0 ? 0 : 1;
}
