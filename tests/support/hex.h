// Bytes as upper-case hex pairs ("12 16 00 06"), so that wire bytes read well in failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Each byte becomes two upper-case digits, high nibble first, with one space between pairs. For
// example, {0x12, 0xAF} gives "12 AF", and an empty input gives an empty string.
inline std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (!out.empty()) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::string Hex(const std::string& bytes) {
    // The chars are read as unsigned, so bytes of 0x80 and above index the 16-entry digit table
    // within range.
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    return Hex(bytes.data(), bytes.size());
}
