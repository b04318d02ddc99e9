// Result messages from the service, as the session threads hand them over:
// both parsers, every event they emit serialised as the pages would get it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/transcription_results.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const audio::AppHandle app([](std::string_view, const base::Json& payload) { (void)payload.dump(); });
    audio::parse_transcription_result(text, app);
    audio::parse_mic_transcription_result(text, app);
    return 0;
}
