// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace psd {

class Allocator;
class File;

// Limits of a version 1 document; anything outside them is refused.
constexpr unsigned int MinChannelCount = 1;
constexpr unsigned int MaxChannelCount = 56;
constexpr unsigned int MaxDimension = 30000;

// Colour modes as numbered in the file.
namespace colorMode {
constexpr unsigned int Bitmap = 0;
constexpr unsigned int Grayscale = 1;
constexpr unsigned int Indexed = 2;
constexpr unsigned int Rgb = 3;
constexpr unsigned int Cmyk = 4;
constexpr unsigned int Multichannel = 7;
constexpr unsigned int Duotone = 8;
constexpr unsigned int Lab = 9;
} // namespace colorMode

// Where one section of the file lies: its content, without its length field.
struct Section
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The header of a document and the layout of its sections. Every section lies
// wholly inside the file.
struct Document
{
    unsigned int width = 0; // 1 to MaxDimension
    unsigned int height = 0; // 1 to MaxDimension
    unsigned int channelCount = 0; // 1 to MaxChannelCount; at least 3 in RGB
    unsigned int bitsPerChannel = 0; // 1, 8, 16 or 32
    unsigned int colorMode = 0; // any number; callers check what they support

    Section colorModeDataSection;
    Section imageResourcesSection;
    Section layerMaskInfoSection;
    // The merged image: compression method and data, up to the end of the file.
    // Length 0 when the file ends right after the layer section.
    Section imageDataSection;
};

// Reads the header and the section lengths of the open file. Null when the
// file is not a version 1 document within the limits above, or its sections
// do not fit in the file. Release the document with DestroyDocument.
Document *CreateDocument(File *file, Allocator *allocator);

// Releases a document from CreateDocument and clears the pointer.
void DestroyDocument(Document *&document, Allocator *allocator);

} // namespace psd
