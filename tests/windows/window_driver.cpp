// Plays the user's part for tests that start a GUI program of ours:
//   box <seconds>             waits for a message box titled "Velkaro...",
//                             prints its text and presses its first button
//                             (OK); exit code 1 when none came in time;
//   cancel-directory-page <seconds>
//                             answers every message box of the installer
//                             with OK (printing "[box] <text>"), and cancels
//                             the installer once its directory page shows
//                             ("[directory page]"); 1 when it never did;
//   hold-and-run <mutex> <program> [arguments...]
//                             holds the named mutex, with no window to
//                             answer, while the program runs; ends with the
//                             program's exit code.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace {

struct Found {
    HWND box = nullptr;       // a message box
    HWND installer = nullptr; // the installer's window on its directory page
};

bool has_child_of_class(HWND parent, const wchar_t* wanted) {
    struct Search {
        const wchar_t* wanted;
        bool found = false;
    } search{wanted};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM param) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(param);
            wchar_t name[64] = L"";
            GetClassNameW(child, name, 64);
            search.found = search.found || std::wcscmp(name, search.wanted) == 0;
            return !search.found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The top-level dialogs of ours: a message box has no page inside it; the
// installer's window has one, and its directory page holds the folder's
// edit field.
Found look() {
    Found found;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            wchar_t name[64] = L"";
            wchar_t title[256] = L"";
            GetClassNameW(window, name, 64);
            GetWindowTextW(window, title, 256);
            if (std::wcscmp(name, L"#32770") != 0 || !std::wcsstr(title, L"Velkaro") || !IsWindowVisible(window)) {
                return TRUE;
            }
            auto& found = *reinterpret_cast<Found*>(param);
            if (!has_child_of_class(window, L"#32770")) {
                found.box = window;
                return FALSE;
            }
            if (has_child_of_class(window, L"Edit")) found.installer = window;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The box's message is its static text; its buttons have texts too.
std::string box_text(HWND box) {
    wchar_t text[4096] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 4096);
    return platform::utf16_to_utf8(text);
}

void press_first_button(HWND box) {
    HWND button = FindWindowExW(box, nullptr, L"Button", nullptr);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button ? GetDlgCtrlID(button) : IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// Windows of another process appear on their own time: looked for again
// every 100 ms until the limit.
template <class Step>
int poll(ULONGLONG seconds, Step step) {
    const ULONGLONG deadline = GetTickCount64() + seconds * 1000;
    while (GetTickCount64() < deadline) {
        if (step(look())) return 0;
        Sleep(100);
    }
    return 1;
}

int hold_and_run(const wchar_t* mutex_name, int argc, wchar_t** argv) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name);
    if (!mutex) return 3;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(platform::utf16_to_utf8(argv[i]));
    std::wstring line = platform::windows_command_line(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return 3;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 3;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(mutex);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring mode = argv[1];
    if (mode == L"hold-and-run" && argc >= 4) return hold_and_run(argv[2], argc - 3, argv + 3);
    const ULONGLONG seconds = std::wcstoul(argv[2], nullptr, 10);
    if (mode == L"box") {
        return poll(seconds, [](const Found& found) {
            if (!found.box) return false;
            std::printf("%s\n", box_text(found.box).c_str());
            std::fflush(stdout);
            press_first_button(found.box);
            return true;
        });
    }
    if (mode == L"cancel-directory-page") {
        HWND answered = nullptr;
        return poll(seconds, [&](const Found& found) {
            if (found.box && found.box != answered) {
                std::printf("[box] %s\n", box_text(found.box).c_str());
                std::fflush(stdout);
                press_first_button(found.box);
                answered = found.box;
                return false;
            }
            if (!found.installer) return false;
            std::printf("[directory page]\n");
            std::fflush(stdout);
            PostMessageW(found.installer, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return true;
        });
    }
    return 2;
}
