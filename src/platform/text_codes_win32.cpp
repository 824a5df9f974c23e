// The 8-bit code page on Windows: the system's ANSI code page, through UTF-16.

#include "platform/text_codes.h"
#include "platform/utf8.h"
#include "platform/win32_support.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace kelvad::platform {

// unique_file, sys_path, narrow, failed_last and the other helpers of win32_support.h.
using namespace detail;

std::string ansi_to_utf8(std::string_view bytes) {
    // Every ANSI code page keeps ASCII as it is: a text of ASCII alone needs no round trip
    // through UTF-16 (two passes and a copy of 100 KB a result file).
    if (utf8::ascii_run_length(bytes) == bytes.size()) return std::string(bytes);
    return narrow(widen(bytes, CP_ACP));
}

std::string utf8_to_ansi(std::string_view text) {
    // Malformed UTF-8 becomes U+FFFD, which no 8-bit code page holds, so it ends as "?".
    // No best-fit guesses ("Ł" as "L"): a character the code page lacks becomes "?".
    const std::wstring wide = widen(text);
    if (wide.empty()) return {};
    std::string bytes = narrow(wide, CP_ACP, WC_NO_BEST_FIT_CHARS, "?");
    // Code pages such as UTF-8 admit neither flags nor a default character.
    if (bytes.empty()) bytes = narrow(wide, CP_ACP);
    return bytes;
}

}  // namespace kelvad::platform
