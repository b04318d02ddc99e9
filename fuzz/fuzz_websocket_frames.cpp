// The server's frames, fed in the split the fuzzer chose: the first byte
// picks the chunk size, the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "audio/websocket_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{data[0]} + 1;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    // A small frame limit lets the fuzzer reach the too-large path.
    audio::FrameReader reader(4096);
    std::string error;
    while (!bytes.empty() && error.empty()) {
        const auto take = std::min(chunk, bytes.size());
        reader.append(bytes.first(take));
        bytes = bytes.subspan(take);
        while (auto frame = reader.next(error)) {
            if (frame->payload.size() > 4096) __builtin_trap();
        }
    }
    return 0;
}
