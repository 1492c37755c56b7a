// Rows of 1-bit pixels, packed from the most significant bit of each byte (the leftmost
// pixel in bit 7 of byte 0): finding set bits and setting stretches of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mx {

// The first column in [c, end) of a row of 1-bit pixels (packed from the most significant
// bit) whose bit, inverted where `flip` has ones, is set; end when there is none. Whole
// 64-bit words are looked at while they lie inside [c, end).
inline uint32_t FindSetBit(const uint8_t* row, uint32_t c, uint32_t end, uint64_t flip) {
    while (end - c >= 64) {
        uint64_t word;
        std::memcpy(&word, row + (c >> 3), sizeof word);
        word = (__builtin_bswap64(word) ^ flip) << (c & 7);  // bit c is now the highest
        if (word) return c + static_cast<uint32_t>(__builtin_clzll(word));
        c += 64 - (c & 7);
    }
    const uint8_t flipByte = static_cast<uint8_t>(flip);
    for (; c < end; ++c)
        if ((((row[c >> 3] ^ flipByte) >> (7 - (c & 7))) & 1) != 0) return c;
    return end;
}

// Sets (or clears) the bits [first, first + count) of a row of 1-bit pixels. The whole
// bytes in between are written with a few word stores (overlapping where they must),
// not a call of memset: most stretches are a few bytes long.
inline void SetBitRange(uint8_t* row, uint32_t first, uint32_t count, bool set) {
    uint32_t b = first;
    const uint32_t e = first + count;
    auto apply = [set](uint8_t& byte, uint8_t mask) {
        byte = set ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    };
    if ((b & 7) != 0 || e - b < 8) {
        const uint32_t n = std::min(8 - (b & 7), e - b);
        apply(row[b >> 3], static_cast<uint8_t>((0xFFu >> (b & 7)) & ~(0xFFu >> ((b & 7) + n))));
        b += n;
    }
    if (e - b >= 8) {
        const uint32_t bytes = (e - b) >> 3;
        uint8_t* p = row + (b >> 3);
        const uint64_t v = set ? ~uint64_t{0} : 0;
        if (bytes > 16) {
            std::memset(p, static_cast<int>(v & 0xFF), bytes);
        } else if (bytes >= 8) {
            std::memcpy(p, &v, 8);
            std::memcpy(p + bytes - 8, &v, 8);
        } else if (bytes >= 4) {
            std::memcpy(p, &v, 4);
            std::memcpy(p + bytes - 4, &v, 4);
        } else if (bytes >= 2) {
            std::memcpy(p, &v, 2);
            std::memcpy(p + bytes - 2, &v, 2);
        } else {
            p[0] = static_cast<uint8_t>(v);
        }
        b += bytes << 3;
    }
    if (b < e) apply(row[b >> 3], static_cast<uint8_t>(~(0xFFu >> (e - b))));
}

}  // namespace mx
