/*
 * Encodes rows of UTF-8 texts into a language table file. language_table_bytes writes the header
 * and the counts, then passes each text through utf16le and writes its byte count and its code
 * units. device_map_bytes builds the two-column rows from the devices and hands them to
 * language_table_bytes. Every integer is written one byte at a time, lowest first, so the output
 * does not depend on the host's byte order.
 */
#include "generator/device_map.h"

#include <bit>
#include <cstdint>
#include <stdexcept>

namespace kelvad::generator {
namespace {

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void append_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(v >> shift);
}

// Takes a uint32_t so that code points and surrogate sums need no cast; only the low 16 bits are
// written.
void append_u16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v);
    out += static_cast<char>(v >> 8);
}

// UTF-8 as UTF-16 little-endian; a byte that starts no well-formed sequence becomes U+FFFD.
std::string utf16le(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A continuation byte (0x80 to 0xBF) in lead position gets length 0, so it is never
        // well-formed.
        const int length = lead < 0x80    ? 1
                           : lead >= 0xF0 ? 4
                           : lead >= 0xE0 ? 3
                           : lead >= 0xC0 ? 2
                                          : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        // Leads from 0xF5 up would start a code point above U+10FFFF. A sequence that would run
        // past the end is rejected before any byte beyond the end is read.
        bool well_formed = length > 0 && lead < 0xF5 && i + length <= text.size();
        for (int k = 1; well_formed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            well_formed = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // The lowest code point each length may carry, indexed by length; smaller values are
        // overlong forms, e.g. C0 80 decodes to 0 and is rejected.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (well_formed && (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)))
            well_formed = false;
        // Only the lead byte is consumed and its followers are read again as leads. A trailing E2
        // 82 therefore gives two U+FFFD units.
        if (!well_formed) {
            append_u16(out, 0xFFFD);
            ++i;
            continue;
        }
        // Surrogate pair, e.g. U+1F600: 0x1F600 - 0x10000 = 0xF600, giving high 0xD800 + 0x3D =
        // 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            append_u16(out, 0xD800 + ((c - 0x10000) >> 10));
            append_u16(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            append_u16(out, c);
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace

std::string language_table_bytes(const std::vector<std::vector<std::string>>& rows) {
    // With no rows the column count is 0, and only the header and two zero counts are written.
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    std::string bytes = "UNICODE";
    // The version is stored as the float's bit pattern.
    append_u32(bytes, std::bit_cast<std::uint32_t>(3.18f));
    append_u32(bytes, static_cast<std::uint32_t>(columns));
    append_u32(bytes, static_cast<std::uint32_t>(rows.size()));
    for (const auto& row : rows) {
        if (row.size() != columns)
            throw std::invalid_argument(
                "every row of a language table has as many texts as the first");
        for (const auto& text : row) {
            const std::string units = utf16le(text);
            // This is a count of bytes, twice the number of UTF-16 units, not of characters.
            append_u32(bytes, static_cast<std::uint32_t>(units.size()));
            bytes += units;
        }
    }
    return bytes;
}

std::string device_map_bytes(const std::vector<device_alias>& devices) {
    // The header row comes first, so the table has one row more than there are devices.
    std::vector<std::vector<std::string>> rows = {{"Device", "Alias"}};
    for (const auto& d : devices) rows.push_back({std::to_string(d.device), d.alias});
    return language_table_bytes(rows);
}

}  // namespace kelvad::generator
