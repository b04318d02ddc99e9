// A running instance in a process of its own, claimed through the app's own
// single-instance code (its mutex and access list, its message window):
//   answer <name> <ready event> <file>  writes each hand-over's bytes to <file>;
//   hang <name> <ready event>           never handles a message, as a hung
//                                       instance's UI thread would not.
// It sets the named event once it holds the instance and runs until it is
// ended.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/utf16.h"
#include "shell/plugins/single_instance.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const std::wstring mode = argv[1];
    const std::string name = platform::utf16_to_utf8(argv[2]);
    const std::wstring file = argc > 4 ? argv[4] : L"";
    auto lock = shell::claim_single_instance(name, {{"C:\\velkaro.exe"}, "C:\\"}, [file](shell::HandOver later) {
        if (FILE* out = _wfopen(file.c_str(), L"wb")) {
            const std::string bytes = shell::encode_hand_over(later);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    });
    if (!lock || !lock.value()) return 3;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!ready || !SetEvent(ready)) return 3;
    if (mode == L"hang") {
        // Alive, but deaf.
        WaitForSingleObject(GetCurrentProcess(), INFINITE);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
