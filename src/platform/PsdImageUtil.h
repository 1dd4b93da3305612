// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace psd {
namespace imageUtil {

// Interleaves three 8-bit planes of width × height samples into destination
// as red, green, blue: three bytes per pixel, rows back to back.
void InterleaveRGB(const std::uint8_t *red, const std::uint8_t *green, const std::uint8_t *blue,
    std::uint8_t *destination, unsigned int width, unsigned int height);

// Interleaves four 8-bit planes into destination as red, green, blue, alpha:
// four bytes per pixel, rows back to back.
void InterleaveRGBA(const std::uint8_t *red, const std::uint8_t *green, const std::uint8_t *blue,
    const std::uint8_t *alpha, std::uint8_t *destination, unsigned int width, unsigned int height);

} // namespace imageUtil
} // namespace psd
