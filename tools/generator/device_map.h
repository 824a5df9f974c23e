#pragma once
// The device map Kelvad reads at start (device_map.bin in the per-user folder): a language table
// file whose column 0 holds the device numbers and column 1 their aliases, each alias the name
// of the measurement folder that receives that device's plate results.

#include <string>
#include <vector>

namespace kelvad::generator {

// A language table file with the "UNICODE" header, version 3.18: the column and row counts,
// then every text row by row, each as its byte count and its UTF-16 little-endian code units.
// Texts are given in UTF-8; every row has as many texts as the first.
std::string language_table_bytes(const std::vector<std::vector<std::string>>& rows);

struct device_alias {
    int device = 0;
    std::string alias;
};

// The header row (Device, Alias), then one row per device.
std::string device_map_bytes(const std::vector<device_alias>& devices);

}  // namespace kelvad::generator
