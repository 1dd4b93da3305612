// SPDX-License-Identifier: MIT
#include "platform/PsdImageUtil.h"

#include <cstddef>

namespace psd {
namespace imageUtil {

// Pixel i takes sample i of each plane, so each plane needs width × height bytes and destination
// three times that.
void InterleaveRGB(const std::uint8_t *red, const std::uint8_t *green, const std::uint8_t *blue,
    std::uint8_t *destination, unsigned int width, unsigned int height)
{
    // The product is taken in size_t so that, with a 64-bit size_t, 70000 × 70000 does not wrap as
    // unsigned int would.
    const std::size_t count = std::size_t(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        destination[0] = red[i];
        destination[1] = green[i];
        destination[2] = blue[i];
        destination += 3;
    }
}

// Works like InterleaveRGB, with a fourth byte per pixel taken from alpha.
void InterleaveRGBA(const std::uint8_t *red, const std::uint8_t *green, const std::uint8_t *blue,
    const std::uint8_t *alpha, std::uint8_t *destination, unsigned int width, unsigned int height)
{
    const std::size_t count = std::size_t(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        destination[0] = red[i];
        destination[1] = green[i];
        destination[2] = blue[i];
        destination[3] = alpha[i];
        destination += 4;
    }
}

} // namespace imageUtil
} // namespace psd
