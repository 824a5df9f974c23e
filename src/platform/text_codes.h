#pragma once
// The system's 8-bit code page, for files without a byte-order mark and the 8-bit files the
// program writes. text_codes_win32.cpp and text_codes_posix.cpp implement it; utf8.h holds what
// both share with the byte-order-mark readers.

#include <string>
#include <string_view>

namespace kelvad::platform {

// The system's 8-bit code page (Windows: the ANSI code page; elsewhere Windows-1252).
std::string ansi_to_utf8(std::string_view bytes);
std::string utf8_to_ansi(std::string_view text);  // unmappable characters become "?"

}  // namespace kelvad::platform
