// A release build takes its API host and its trusted roots from the build
// alone: started with both development variables set, it must ignore them.
// Built only when VELKARO_DEV_BUILD is off; the test runs it with the
// variables in its environment.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "audio/audio_socket.h"
#include "net/tls_stream.h"
#include "build_settings.h"

static_assert(!VELKARO_DEV_BUILD, "this check belongs to release builds");

int main() {
    int checks = 0;
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
        ++checks;
        if (!ok) ++failures;
    };
    const char* host = std::getenv("VELKARO_API_HOST");
    const char* ca = std::getenv("VELKARO_EXTRA_CA_FILE");
    check(host && *host && ca && *ca, "the process was started with VELKARO_API_HOST and VELKARO_EXTRA_CA_FILE set");
    check(audio::audio_api_host() == VELKARO_API_HOST_DEFAULT, "the API host is the built-in one");
    check(net::default_tls_trust().extra_ca_file.empty(), "no extra trusted root is taken from the environment");

    // A session's connection, up to where its byte stream would open.
    audio::ConnectSettings settings;
    std::string opened_to;
    settings.open_stream = [&opened_to](const audio::StreamTarget& target)
        -> std::variant<std::unique_ptr<net::ByteStream>, audio::UpgradeFailure> {
        opened_to = target.address;
        return audio::UpgradeFailure{true, "not reached"};
    };
    const auto url = audio::build_audio_stream_url(audio::AUDIO_STREAM_PATH, "token", 16000, "");
    (void)audio::connect_audio_socket(url, settings);
    check(opened_to == VELKARO_API_HOST_DEFAULT, "a session connects to the built-in host");
    check(settings.trust.extra_ca_file.empty(), "the connection trusts no extra root");
    std::printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
