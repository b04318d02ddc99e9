// Helper for the installer test, which drives the installed app from bash:
//   hold <mutex> <seconds>    holds the named mutex that long, as an app
//                             that does not quit when asked would;
//   exists <mutex> <seconds>  waits until the mutex exists (exit code 0) or
//                             the time has passed (1);
//   gone <mutex> <seconds>    waits until it no longer exists (0) or 1.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const std::wstring mode = argv[1];
    const wchar_t* name = argv[2];
    const ULONGLONG limit = std::wcstoul(argv[3], nullptr, 10) * 1000ull;
    if (mode == L"hold") {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
        if (!mutex) return 3;
        Sleep(static_cast<DWORD>(limit));
        CloseHandle(mutex);
        return 0;
    }
    const bool want = mode == L"exists";
    if (!want && mode != L"gone") return 2;
    const ULONGLONG deadline = GetTickCount64() + limit;
    for (;;) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
        const bool exists = mutex != nullptr;
        if (mutex) CloseHandle(mutex);
        if (exists == want) return 0;
        if (GetTickCount64() >= deadline) return 1;
        Sleep(100);
    }
}
