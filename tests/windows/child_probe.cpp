// Helper for the child-process tests: writes the arguments it received
// after the first two, UTF-8 and each ended by a NUL byte, to the file
// named by the first, then exits with the code given as the second.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/utf16.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 200;
    FILE* out = _wfopen(argv[1], L"wb");
    if (!out) return 201;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = platform::utf16_to_utf8(argv[i]);
        std::fwrite(arg.c_str(), 1, arg.size() + 1, out);
    }
    std::fclose(out);
    return std::wcstol(argv[2], nullptr, 10);
}
