// An upgrade response head arriving in pieces, then its check against the
// key the request sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/websocket_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{data[0]} + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    audio::ResponseHeadReader reader;
    while (!bytes.empty() && !reader.complete()) {
        const auto take = std::min(chunk, bytes.size());
        reader.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
    if (reader.complete()) {
        (void)audio::check_upgrade_response(reader.head(), "dGhlIHNhbXBsZSBub25jZQ==");
        (void)reader.rest().size();
    }
    return 0;
}
