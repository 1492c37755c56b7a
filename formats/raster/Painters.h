// Painters of pixels smaller than a byte, shared by the image formats: 1-bit drawings
// (only black pixels are drawn) and packed indices or grey values of 1, 2 or 4 bits.
#pragma once

#include <cstdint>

#include "formats/raster/BitRow.h"
#include "formats/raster/RasterMapping.h"

namespace mx {

// 1 bit: only black source pixels are drawn; white-is-zero sets bits, black-is-zero
// clears them.
struct BilevelPainter : PixelPainter {
    TargetImage* target = nullptr;
    bool blackIsZero = false;
    bool drawsNothing = false;  // RGB photometric with 1 bit

    // Ones where a drawing pixel has a zero bit.
    uint64_t Flip() const { return blackIsZero ? ~uint64_t{0} : 0; }

    uint32_t NextDrawing(const uint8_t* row, uint32_t c, uint32_t end) const override {
        if (drawsNothing) return end;
        return FindSetBit(row, c, end, Flip());
    }

    uint32_t DrawingEnd(const uint8_t* row, uint32_t c, uint32_t end) const override {
        return FindSetBit(row, c, end, ~Flip());
    }

    void Paint(const uint8_t*, uint32_t, int32_t tr, int32_t tc) override {
        uint8_t& byte = target->Row(static_cast<uint32_t>(tr))[static_cast<uint32_t>(tc) >> 3];
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (tc & 7));
        if (blackIsZero) byte &= static_cast<uint8_t>(~mask);
        else byte |= mask;
    }

    // Every drawing pixel sets its bit to the same value.
    bool OrderFree() const override { return true; }
    // Lines one pixel wide stay lines.
    bool KeepsConnected() const override { return true; }

    // Every pixel of a run draws: its cells are one stretch of bits.
    void PaintRun(const uint8_t*, const TargetRun& run) override {
        if (run.count == 0) return;
        SetBitRange(target->Row(static_cast<uint32_t>(run.row)), static_cast<uint32_t>(run.targetColumn), run.count,
                    !blackIsZero);
    }
};

// Colour map indices (or grey values) of 1, 2 or 4 bits, packed from the most significant bit: every
// pixel is moved with its index.
struct PackedPainter : PixelPainter {
    TargetImage* target = nullptr;
    unsigned bits = 4;

    uint32_t NextDrawing(const uint8_t*, uint32_t c, uint32_t) const override { return c; }
    uint32_t DrawingEnd(const uint8_t*, uint32_t, uint32_t end) const override { return end; }

    void Paint(const uint8_t* row, uint32_t c, int32_t tr, int32_t tc) override {
        Copy(row, c, target->Row(static_cast<uint32_t>(tr)), static_cast<uint32_t>(tc));
    }

    // The cells of a run are different ones: each index is copied in turn.
    void PaintRun(const uint8_t* row, const TargetRun& run) override {
        uint8_t* to = target->Row(static_cast<uint32_t>(run.row));
        const auto first = static_cast<uint32_t>(run.targetColumn);
        for (uint32_t k = 0; k < run.count; ++k) Copy(row, run.column + k, to, first + k);
    }

private:
    void Copy(const uint8_t* row, uint32_t c, uint8_t* to, uint32_t column) const {
        const unsigned perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        const unsigned fromShift = 8 - bits * (c % perByte + 1);
        const unsigned index = (row[c / perByte] >> fromShift) & mask;
        const unsigned toShift = 8 - bits * (column % perByte + 1);
        uint8_t& byte = to[column / perByte];
        byte = static_cast<uint8_t>((byte & ~(mask << toShift)) | (index << toShift));
    }
};

}  // namespace mx
