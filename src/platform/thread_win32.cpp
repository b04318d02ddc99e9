#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/thread.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"

namespace platform {

namespace {

struct Job {
    const std::function<void()>* work;
    std::wstring name;
};

// SetThreadDescription exists from Windows 10 1607 on, and the mingw
// headers do not declare it, so it is looked up. Names only show in
// debuggers and crash reports; without it the thread is just unnamed.
void set_thread_name(const std::wstring& name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), name.c_str());
}

unsigned __stdcall thread_main(void* arg) {
    auto* job = static_cast<Job*>(arg);
    set_thread_name(job->name);
    (*job->work)();
    return 0;
}

}  // namespace

void set_current_thread_name(const std::string& name) { set_thread_name(utf8_to_utf16(name)); }

base::Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_size,
                                           const std::function<void()>& work) {
    if (stack_size > 0xFFFFFFFFu) return base::fail("stack size too large");
    Job job{&work, utf8_to_utf16(name)};
    // _beginthreadex, not CreateThread, so the C runtime sets itself up for
    // the thread. The size is the stack's reservation, not just its first commit.
    const auto raw = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main, &job,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (raw == 0) return base::fail(std::string("could not create a thread: ") + std::strerror(errno));
    UniqueHandle thread(reinterpret_cast<HANDLE>(raw));
    WaitForSingleObject(thread.get(), INFINITE);
    return {};
}

}  // namespace platform
