// The argument reader of every command row, on whatever arguments a page
// sends: a JSON value (any shape) or raw bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    shell::Invocation invocation;
    base::Json args = base::Json::parse(text, nullptr, false);
    if (args.is_discarded()) {
        invocation.body = shell::RawBytes(data, data + size);
    } else {
        invocation.body = std::move(args);
    }
    for (const auto& row : command_table()) {
        for (std::size_t i = 0; i < row.arg_count; ++i) {
            auto value = shell::read_command_arg(invocation, row.name, row.args[i].key, row.args[i].type);
            if (!value) (void)value.error().size();
        }
    }
    return 0;
}
