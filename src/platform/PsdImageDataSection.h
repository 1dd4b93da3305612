// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace psd {

class Allocator;
class File;
struct Document;

// The most memory that the decoded planes of one document may take. A larger
// document is refused before anything is allocated for it.
constexpr std::uint64_t DecodeBudget = std::uint64_t(1) << 30;

// Compression methods of the merged image as numbered in the file.
namespace compressionType {
constexpr unsigned int Raw = 0;
constexpr unsigned int Rle = 1;
constexpr unsigned int Zip = 2;
constexpr unsigned int ZipWithPrediction = 3;
} // namespace compressionType

// The merged picture of a document, decoded: one plane per channel of the
// document, in the document's channel order, each holding width × height
// samples row by row. Samples are bytes at 8 bits per channel, native-endian
// 16-bit values at 16 bits and native-endian 32-bit values (the bits of a
// float) at 32 bits.
struct ImageDataSection
{
    unsigned int compression = 0;
    unsigned int planeCount = 0; // the document's channel count
    unsigned int bytesPerSample = 0; // 1, 2 or 4
    std::uint64_t samplesPerPlane = 0; // width × height
    unsigned char *data = nullptr; // the planes, one after the other

    // The samples of plane index (below planeCount).
    const void *Plane(unsigned int index) const { return data + index * samplesPerPlane * bytesPerSample; }
};

// Decodes the merged image of document from file: raw or run-length (PackBits)
// data at 8, 16 or 32 bits per channel. Null when the section is truncated or
// malformed, uses another compression (ZIP), holds 1-bit data, or would decode
// to more than DecodeBudget bytes. Release the result with
// DestroyImageDataSection.
ImageDataSection *ParseImageDataSection(const Document *document, File *file, Allocator *allocator);

// Releases a section from ParseImageDataSection and clears the pointer.
void DestroyImageDataSection(ImageDataSection *&section, Allocator *allocator);

} // namespace psd
