// Stands in for the release installer in the updater's tests: writes the
// arguments it was started with, one a line, to the file named by
// VELKARO_TEST_INSTALLER_MARKER, and ends with 0.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/utf16.h"

int wmain(int argc, wchar_t** argv) {
    const wchar_t* marker = _wgetenv(L"VELKARO_TEST_INSTALLER_MARKER");
    if (marker == nullptr) return 2;
    FILE* out = _wfopen(marker, L"wb");
    if (out == nullptr) return 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = platform::utf16_to_utf8(argv[i]) + "\n";
        std::fwrite(arg.data(), 1, arg.size(), out);
    }
    std::fclose(out);
    return 0;
}
