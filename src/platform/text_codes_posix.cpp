// The 8-bit code page on POSIX: Windows-1252, from a table of its own.

#include "platform/text_codes.h"
#include "platform/utf8.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace kelvad::platform {

namespace {

// Windows-1252 at 0x80-0x9F; the five unassigned positions map to the C1 controls of the same
// value, as Windows does. Every other byte is its own code point.
constexpr char32_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t invalid_code_point = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `pos` and advances past it; a malformed sequence (overlong,
// surrogate, beyond U+10FFFF, cut short) gives invalid_code_point and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length;
    char32_t c;
    char32_t minimum;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return invalid_code_point;
    }
    if (pos + length > text.size()) {
        ++pos;
        return invalid_code_point;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if ((byte & 0xC0) != 0x80) {
            ++pos;
            return invalid_code_point;
        }
        c = (c << 6) | (byte & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return invalid_code_point;
    }
    pos += length;
    return c;
}

char cp1252_byte_of(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (std::size_t i = 0; i < std::size(cp1252_high); ++i) {
        if (cp1252_high[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

std::string ansi_to_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    const char* const end = bytes.data() + bytes.size();
    const char* p = bytes.data();
    while (p < end) {
        // ASCII is the same in both: runs of it are taken whole.
        const char* const run =
            p + utf8::ascii_run_length(std::string_view(p, static_cast<std::size_t>(end - p)));
        text.append(p, run);
        if (run == end) break;
        const auto b = static_cast<unsigned char>(*run);
        utf8::append(text, b < 0xA0 ? cp1252_high[b - 0x80] : char32_t{b});
        p = run + 1;
    }
    return text;
}

std::string utf8_to_ansi(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        bytes += c == invalid_code_point ? '?' : cp1252_byte_of(c);
    }
    return bytes;
}

}  // namespace kelvad::platform
