// Owner of a kernel handle (process, thread, event, file): closed once, by
// whoever holds it last.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace platform {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

}  // namespace platform
