// SPDX-License-Identifier: MIT
#include "platform/PsdDocument.h"

#include "platform/PsdAllocator.h"
#include "platform/PsdFile.h"

#include <QtEndian>

#include <new>

namespace psd {

namespace {

// 4 signature, 2 version, 6 reserved, 2 channels, 4 height, 4 width, 2 depth and 2 colour mode
// bytes: 26 in all.
constexpr std::uint64_t HeaderSize = 26;

// Reads a section's 4-byte length at offset and places the section after it.
// False when the length field or the content would pass the end of the file.
bool readSection(File *file, std::uint64_t offset, Section &section)
{
    const std::uint64_t size = file->GetSize();
    // The subtraction is made only once offset is known to be at most size, so it cannot wrap. For
    // example, with size 30 and offset 26 exactly 4 bytes remain, so the length read there must be
    // 0.
    if (offset > size || size - offset < 4)
        return false;
    uchar field[4];
    if (!file->Read(field, sizeof field, offset))
        return false;
    const std::uint64_t length = qFromBigEndian<quint32>(field);
    if (length > size - offset - 4)
        return false;
    // The content starts after the 4-byte length field.
    section.offset = offset + 4;
    section.length = length;
    return true;
}

bool supportedDepth(unsigned int bits) { return bits == 1 || bits == 8 || bits == 16 || bits == 32; }

} // namespace

Document *CreateDocument(File *file, Allocator *allocator)
{
    if (!file || !allocator || file->GetSize() < HeaderSize)
        return nullptr;

    uchar header[HeaderSize];
    if (!file->Read(header, HeaderSize, 0))
        return nullptr;
    // Signature "8BPS", version 1; six reserved bytes follow and are ignored.
    if (header[0] != '8' || header[1] != 'B' || header[2] != 'P' || header[3] != 'S')
        return nullptr;
    if (qFromBigEndian<quint16>(header + 4) != 1)
        return nullptr;

    Document parsed;
    // The fields follow the 6 reserved bytes at 6..11.
    parsed.channelCount = qFromBigEndian<quint16>(header + 12);
    parsed.height = qFromBigEndian<quint32>(header + 14);
    parsed.width = qFromBigEndian<quint32>(header + 18);
    parsed.bitsPerChannel = qFromBigEndian<quint16>(header + 22);
    parsed.colorMode = qFromBigEndian<quint16>(header + 24);

    if (parsed.channelCount < MinChannelCount || parsed.channelCount > MaxChannelCount)
        return nullptr;
    if (parsed.width < 1 || parsed.width > MaxDimension || parsed.height < 1 || parsed.height > MaxDimension)
        return nullptr;
    if (!supportedDepth(parsed.bitsPerChannel))
        return nullptr;
    // An RGB picture needs its three colour channels.
    if (parsed.colorMode == colorMode::Rgb && parsed.channelCount < 3)
        return nullptr;

    // Each section starts where the previous one's content ends. Since readSection keeps each one
    // inside the file, these sums cannot overflow.
    if (!readSection(file, HeaderSize, parsed.colorModeDataSection))
        return nullptr;
    const Section &colorData = parsed.colorModeDataSection;
    if (!readSection(file, colorData.offset + colorData.length, parsed.imageResourcesSection))
        return nullptr;
    const Section &resources = parsed.imageResourcesSection;
    if (!readSection(file, resources.offset + resources.length, parsed.layerMaskInfoSection))
        return nullptr;
    const Section &layers = parsed.layerMaskInfoSection;
    parsed.imageDataSection.offset = layers.offset + layers.length;
    // The offset is at most the file size, so the length is 0 or more.
    parsed.imageDataSection.length = file->GetSize() - parsed.imageDataSection.offset;

    // Taken from the allocator so that DestroyDocument can return it to the same one. The parsed
    // header is copied in by placement new.
    void *block = allocator->Allocate(sizeof(Document));
    if (!block)
        return nullptr;
    return new (block) Document(parsed);
}

void DestroyDocument(Document *&document, Allocator *allocator)
{
    if (!document)
        return;
    // Made by placement new, so the destructor runs by hand before the memory goes back to the
    // allocator.
    document->~Document();
    if (allocator)
        allocator->Free(document);
    document = nullptr;
}

} // namespace psd
