// SPDX-License-Identifier: MIT
#include "platform/PsdImageDataSection.h"

#include "platform/PsdAllocator.h"
#include "platform/PsdDocument.h"
#include "platform/PsdFile.h"

#include <QtEndian>

#include <cstring>
#include <limits>
#include <new>

namespace psd {

namespace {

// Compressed rows are read in batches of about this size, so the file is never
// held whole.
constexpr std::uint64_t ReadBatch = std::uint64_t(1) << 20;

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t &product)
{
    return !__builtin_mul_overflow(a, b, &product);
}

bool fitsInSize(std::uint64_t bytes) { return bytes <= std::numeric_limits<std::size_t>::max(); }

// A block from the allocator, freed when the holder goes.
class Block
{
public:
    explicit Block(Allocator *allocator)
        : m_allocator(allocator)
    {
    }
    ~Block() { m_allocator->Free(m_data); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    // Replaces the block by one of size bytes; false when it cannot be had.
    bool allocate(std::uint64_t size)
    {
        m_allocator->Free(m_data);
        m_data = fitsInSize(size) ? static_cast<unsigned char *>(m_allocator->Allocate(std::size_t(size))) : nullptr;
        return m_data != nullptr;
    }
    unsigned char *get() const { return m_data; }
    unsigned char *release()
    {
        unsigned char *data = m_data;
        m_data = nullptr;
        return data;
    }

private:
    Allocator *m_allocator;
    unsigned char *m_data = nullptr;
};

// Unpacks one PackBits row. Every byte written lands inside the row and every
// byte read inside the input; data that leaves the row short, or would spill
// over its end, is corrupt.
bool unpackRow(const unsigned char *input, std::size_t inputSize, unsigned char *row, std::size_t rowSize)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (out < rowSize) {
        if (in >= inputSize)
            return false;
        const int header = static_cast<signed char>(input[in++]);
        if (header >= 0) {
            const std::size_t literal = std::size_t(header) + 1;
            if (literal > inputSize - in || literal > rowSize - out)
                return false;
            std::memcpy(row + out, input + in, literal);
            in += literal;
            out += literal;
        } else if (header != -128) {
            const std::size_t run = std::size_t(1 - header);
            if (in >= inputSize || run > rowSize - out)
                return false;
            std::memset(row + out, input[in++], run);
            out += run;
        }
        // -128 is a no-op by the format's rules.
    }
    // Encoders may pad a row's data; whatever follows the full row is ignored.
    return true;
}

// Turns the big-endian samples of the file into native ones, in place.
void toNativeOrder(unsigned char *data, std::uint64_t samples, unsigned int bytesPerSample)
{
    if (bytesPerSample == 2) {
        for (std::uint64_t i = 0; i < samples; ++i) {
            const quint16 value = qFromBigEndian<quint16>(data + 2 * i);
            std::memcpy(data + 2 * i, &value, 2);
        }
    } else if (bytesPerSample == 4) {
        for (std::uint64_t i = 0; i < samples; ++i) {
            const quint32 value = qFromBigEndian<quint32>(data + 4 * i);
            std::memcpy(data + 4 * i, &value, 4);
        }
    }
}

// The table of compressed row lengths (two bytes per row of every channel)
// that opens run-length data, checked against the bytes that follow it.
struct RowTable
{
    unsigned char *lengths = nullptr;
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0; // of the table itself
    std::uint64_t compressed = 0; // of all rows together

    std::uint64_t length(std::uint64_t row) const { return qFromBigEndian<quint16>(lengths + 2 * row); }
};

bool readRowTable(File *file, std::uint64_t offset, std::uint64_t available, std::uint64_t rows, std::uint64_t rowBytes,
    Block &storage, RowTable &table)
{
    table.rows = rows;
    if (!multiply(rows, 2, table.bytes) || table.bytes > available)
        return false;
    // Nothing is allocated for more rows than the file has table bytes for.
    if (!storage.allocate(table.bytes) || !file->Read(storage.get(), table.bytes, offset))
        return false;
    table.lengths = storage.get();
    // A run covers at most 128 bytes of a row in two bytes of data, so no
    // shorter row can fill a row; such a table is corrupt.
    const std::uint64_t shortest = (rowBytes + 127) / 128 * 2;
    table.compressed = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
        const std::uint64_t length = table.length(row);
        if (length < shortest)
            return false;
        table.compressed += length;
    }
    return table.compressed <= available - table.bytes;
}

bool readRle(File *file, std::uint64_t position, const RowTable &table, Allocator *allocator, std::uint64_t rowBytes,
    unsigned char *planes)
{
    // A row's compressed length fits in 16 bits, so one batch always holds at
    // least one whole row.
    const std::uint64_t batchBytes = table.compressed < ReadBatch ? table.compressed : ReadBatch;
    Block batch(allocator);
    if (!batch.allocate(batchBytes))
        return false;

    std::uint64_t row = 0;
    while (row < table.rows) {
        // Gather as many whole rows as the batch takes.
        std::uint64_t end = row;
        std::uint64_t bytes = 0;
        while (end < table.rows && bytes + table.length(end) <= batchBytes)
            bytes += table.length(end++);
        if (!file->Read(batch.get(), bytes, position))
            return false;
        std::uint64_t used = 0;
        for (; row < end; ++row) {
            const std::uint64_t length = table.length(row);
            if (!unpackRow(batch.get() + used, std::size_t(length), planes + row * rowBytes, std::size_t(rowBytes)))
                return false;
            used += length;
        }
        position += bytes;
    }
    return true;
}

} // namespace

ImageDataSection *ParseImageDataSection(const Document *document, File *file, Allocator *allocator)
{
    if (!document || !file || !allocator)
        return nullptr;
    const Section &source = document->imageDataSection;
    if (source.length < 2 || source.offset > file->GetSize() || source.length > file->GetSize() - source.offset)
        return nullptr;
    if (document->channelCount < MinChannelCount || document->channelCount > MaxChannelCount || document->width < 1
        || document->width > MaxDimension || document->height < 1 || document->height > MaxDimension)
        return nullptr;

    unsigned int bytesPerSample = 0;
    switch (document->bitsPerChannel) {
    case 8:
        bytesPerSample = 1;
        break;
    case 16:
        bytesPerSample = 2;
        break;
    case 32:
        bytesPerSample = 4;
        break;
    default:
        return nullptr; // 1-bit bitmaps are not decoded
    }

    uchar field[2];
    if (!file->Read(field, sizeof field, source.offset))
        return nullptr;
    const unsigned int compression = qFromBigEndian<quint16>(field);
    if (compression != compressionType::Raw && compression != compressionType::Rle)
        return nullptr;

    std::uint64_t samples = 0;
    std::uint64_t rowBytes = 0;
    std::uint64_t planeBytes = 0;
    std::uint64_t total = 0;
    if (!multiply(document->width, document->height, samples) || !multiply(document->width, bytesPerSample, rowBytes)
        || !multiply(samples, bytesPerSample, planeBytes) || !multiply(planeBytes, document->channelCount, total))
        return nullptr;
    if (total > DecodeBudget)
        return nullptr;

    // Check what the data claims against what the file holds before the
    // planes are allocated: a small file must not cost a large allocation.
    const std::uint64_t dataOffset = source.offset + 2;
    const std::uint64_t available = source.length - 2;
    Block tableStorage(allocator);
    RowTable table;
    if (compression == compressionType::Raw) {
        if (total > available)
            return nullptr;
    } else if (!readRowTable(file, dataOffset, available, std::uint64_t(document->channelCount) * document->height,
                   rowBytes, tableStorage, table)) {
        return nullptr;
    }

    Block planes(allocator);
    if (!planes.allocate(total))
        return nullptr;
    const bool read = compression == compressionType::Raw
        ? file->Read(planes.get(), total, dataOffset)
        : readRle(file, dataOffset + table.bytes, table, allocator, rowBytes, planes.get());
    if (!read)
        return nullptr;
    toNativeOrder(planes.get(), samples * document->channelCount, bytesPerSample);

    void *block = allocator->Allocate(sizeof(ImageDataSection));
    if (!block)
        return nullptr;
    auto *section = new (block) ImageDataSection;
    section->compression = compression;
    section->planeCount = document->channelCount;
    section->bytesPerSample = bytesPerSample;
    section->samplesPerPlane = samples;
    section->data = planes.release();
    return section;
}

void DestroyImageDataSection(ImageDataSection *&section, Allocator *allocator)
{
    if (!section)
        return;
    if (allocator) {
        allocator->Free(section->data);
        section->~ImageDataSection();
        allocator->Free(section);
    }
    section = nullptr;
}

} // namespace psd
