// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "PsdTestFile.h"
#include "platform/PsdDocument.h"
#include "platform/PsdImageDataSection.h"
#include "platform/PsdImageUtil.h"
#include "platform/PsdMallocAllocator.h"
#include "platform/PsdNativeFile.h"

#include <cstring>
#include <string>

using PsdTestFile::Layout;

namespace {

// Keeps count of what the reader asks for, and can refuse the nth request.
class CountingAllocator : public psd::Allocator
{
public:
    // Counts the request and records its size before checking failAt, so a refused request still
    // shows in requests and largest. Since requests is at least 1 by the time of the comparison,
    // failAt 0 never matches.
    void *Allocate(std::size_t size) override
    {
        ++requests;
        largest = std::max(largest, size);
        // A refused block is not counted in live, so live keeps matching what the heap really
        // holds.
        if (requests == failAt)
            return nullptr;
        ++live;
        return m_heap.Allocate(size);
    }
    // Only a non-null block lowers live, so freeing null leaves the count alone while still
    // passing the call on to the heap.
    void Free(void *block) override
    {
        if (block)
            --live;
        m_heap.Free(block);
    }

    int requests = 0;
    // The number of blocks handed out and not yet freed. After a refused parse the tests expect 1,
    // the document, and after everything is destroyed they expect 0.
    int live = 0;
    int failAt = 0; // 0: never
    // The biggest size ever requested, refused or not. This lets decodeBudget see whether anything
    // plane-sized was asked for.
    std::size_t largest = 0;

private:
    psd::MallocAllocator m_heap;
};

// An open document of bytes written to a file, released at the end.
struct OpenDocument
{
    // OpenRead takes a wide C string, and wide stays alive for the call. The document is created
    // only when the file opened; otherwise document stays null.
    explicit OpenDocument(const QString &path)
    {
        const std::wstring wide = path.toStdWString();
        opened = file.OpenRead(wide.c_str());
        if (opened)
            document = psd::CreateDocument(&file, &allocator);
    }
    // Destroys the section before the document that it was parsed from, then closes the file. Both
    // destroy calls run even when the pointers are null, which nullArgumentsAreRefused shows they
    // accept.
    ~OpenDocument()
    {
        psd::DestroyImageDataSection(section, &allocator);
        psd::DestroyDocument(document, &allocator);
        file.Close();
    }
    // Keeps the section in the member so that the destructor frees it, whatever the test does
    // next.
    bool parse()
    {
        section = psd::ParseImageDataSection(document, &file, &allocator);
        return section != nullptr;
    }

    CountingAllocator allocator;
    psd::NativeFile file;
    bool opened = false;
    psd::Document *document = nullptr;
    psd::ImageDataSection *section = nullptr;
};

} // namespace

class TestPsdReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Every test writes to the same default name inside the temporary directory. A failed write
    // ends the whole run with qFatal, since nothing after it could be checked.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("document.psd"))
    {
        const QString path = m_dir.filePath(name);
        if (!PsdTestFile::write(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A header and empty sections that claim a picture, without its data.
    static QByteArray claim(quint32 width, quint32 height, quint16 channels, quint16 depth, quint16 compression)
    {
        Layout layout;
        layout.width = width;
        layout.height = height;
        layout.channels = channels;
        layout.depth = depth;
        // 1 is the colour mode that documentLayout compares with psd::colorMode::Grayscale.
        layout.colorMode = 1;
        layout.compression = compression;
        return PsdTestFile::build(layout);
    }

private Q_SLOTS:
    // Each section before the image data is preceded by a 4-byte length: colour mode data at 30
    // holds 5 bytes, so resources start at 30+5+4 = 39. The layer section starts at 39+11+4 = 54,
    // and the image data starts at 54+3 = 57 with no length field of its own.
    void documentLayout()
    {
        Layout layout;
        layout.width = 7;
        layout.height = 2;
        layout.depth = 16;
        layout.colorMode = 1;
        layout.colorModeData = QByteArray(5, 'c');
        layout.resources = QByteArray(11, 'r');
        layout.layers = QByteArray(3, 'l');
        // x fills the high bits and y the low ones, for example x 3, y 1 gives 0x3001. Swapped
        // rows or columns would show up.
        layout.planes.append(PsdTestFile::plane16(7, 2, [](quint32 x, quint32 y) { return quint16(x << 12 | y); }));
        layout.planes.append(
            PsdTestFile::plane16(7, 2, [](quint32 x, quint32 y) { return quint16(0xFF00 | x | y << 4); }));
        const QByteArray bytes = PsdTestFile::build(layout);

        OpenDocument open(write(bytes));
        QVERIFY(open.opened);
        QCOMPARE(open.file.GetSize(), std::uint64_t(bytes.size()));
        QVERIFY(open.document);
        const psd::Document &document = *open.document;
        QCOMPARE(document.width, 7u);
        QCOMPARE(document.height, 2u);
        QCOMPARE(document.channelCount, 2u);
        QCOMPARE(document.bitsPerChannel, 16u);
        QCOMPARE(document.colorMode, psd::colorMode::Grayscale);
        QCOMPARE(document.colorModeDataSection.offset, std::uint64_t(30));
        QCOMPARE(document.colorModeDataSection.length, std::uint64_t(5));
        QCOMPARE(document.imageResourcesSection.offset, std::uint64_t(39));
        QCOMPARE(document.imageResourcesSection.length, std::uint64_t(11));
        QCOMPARE(document.layerMaskInfoSection.offset, std::uint64_t(54));
        QCOMPARE(document.layerMaskInfoSection.length, std::uint64_t(3));
        QCOMPARE(document.imageDataSection.offset, std::uint64_t(57));
        // 2 bytes of compression field plus 2 planes of 7 x 2 samples at 2 bytes each: 2 + 56 =
        // 58.
        QCOMPARE(document.imageDataSection.length, std::uint64_t(2 + 2 * 7 * 2 * 2));

        QVERIFY(open.parse());
        const psd::ImageDataSection &section = *open.section;
        QCOMPARE(section.compression, psd::compressionType::Raw);
        QCOMPARE(section.planeCount, 2u);
        QCOMPARE(section.bytesPerSample, 2u);
        // 7 x 2 = 14 samples per plane.
        QCOMPARE(section.samplesPerPlane, std::uint64_t(14));
        // Samples come out as native 16-bit values, row by row.
        const auto *gray = static_cast<const quint16 *>(section.Plane(0));
        const auto *alpha = static_cast<const quint16 *>(section.Plane(1));
        // Samples are indexed y * width + x, rows one after another.
        for (quint32 y = 0; y < 2; ++y) {
            for (quint32 x = 0; x < 7; ++x) {
                QCOMPARE(gray[y * 7 + x], quint16(x << 12 | y));
                QCOMPARE(alpha[y * 7 + x], quint16(0xFF00 | x | y << 4));
            }
        }
    }

    // Both values are compared as 32-bit integers, so their bit patterns must pass through
    // unchanged.
    void thirtyTwoBitSamplesAreNative()
    {
        Layout layout;
        layout.width = 2;
        layout.height = 1;
        layout.depth = 32;
        layout.colorMode = 1;
        layout.compression = 1;
        QByteArray plane;
        for (const quint32 value : { 0x3F800000u, 0x12345678u })
            PsdTestFile::appendBig32(plane, value);
        layout.planes.append(plane);
        OpenDocument open(write(PsdTestFile::build(layout)));
        QVERIFY(open.document && open.parse());
        // Depth 32 gives 4 bytes per sample.
        QCOMPARE(open.section->bytesPerSample, 4u);
        const auto *samples = static_cast<const quint32 *>(open.section->Plane(0));
        QCOMPARE(samples[0], 0x3F800000u);
        QCOMPARE(samples[1], 0x12345678u);
    }

    // One byte holds all 8 one-bit pixels. The document itself opens, but parsing its image data
    // is refused.
    void oneBitDataIsNotDecoded()
    {
        Layout layout;
        layout.width = 8;
        layout.height = 1;
        layout.depth = 1;
        layout.colorMode = psd::colorMode::Bitmap;
        layout.planes.append(QByteArray(1, '\x55'));
        OpenDocument open(write(PsdTestFile::build(layout)));
        QVERIFY(open.document);
        QVERIFY(!open.parse());
    }

    void decodeBudget_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refusedBeforePlanes");

        // Over the budget: refused before anything is allocated for them.
        QTest::newRow("30000 x 30000, 56 channels, 32 bit") << claim(30000, 30000, 56, 32, 1) << true;
        // 30000 x 30000 x 2 channels x 1 byte = 1,800,000,000 bytes, above the budget of
        // 1,073,741,824.
        QTest::newRow("30000 x 30000, 2 channels") << claim(30000, 30000, 2, 8, 0) << true;
        // 20000 x 20000 x 3 = 1,200,000,000 bytes, just above the budget.
        QTest::newRow("20000 x 20000, 3 channels") << claim(20000, 20000, 3, 8, 1) << true;
        // Within the budget, but the file does not hold what it claims: the
        // check against the file comes first.
        QTest::newRow("raw claims 100 MB") << claim(10000, 10000, 1, 8, 0) << true;
        // No row table follows the compression field, so the 10000 row lengths are missing.
        QTest::newRow("row table cut short") << claim(10000, 10000, 1, 8, 1) << true;
        QByteArray shortRows = claim(10000, 100, 1, 8, 1);
        for (int row = 0; row < 100; ++row)
            PsdTestFile::appendBig16(shortRows, 2); // two bytes cannot fill 10000
        // The 100 row lengths of 2 add up to these 200 bytes, so the table is backed by data and
        // only the row width is wrong.
        shortRows.append(QByteArray(200, '\xFF'));
        QTest::newRow("rows too short for their width") << shortRows << true;
        QByteArray missingRows = claim(10000, 100, 1, 8, 1);
        for (int row = 0; row < 100; ++row)
            PsdTestFile::appendBig16(missingRows, 200);
        // 100 rows of 200 bytes claim 20000 bytes, and 19999 are present.
        missingRows.append(QByteArray(100 * 200 - 1, '\x81'));
        QTest::newRow("rows claim one byte more than is left") << missingRows << true;
    }

    // Every row must be refused. A largest request under 1 MiB shows that no plane buffer was
    // asked for, and live 1 shows that anything the parse took was given back.
    void decodeBudget()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refusedBeforePlanes);
        OpenDocument open(write(bytes));
        QVERIFY(open.document);
        QVERIFY(!open.parse());
        if (refusedBeforePlanes)
            QVERIFY2(open.allocator.largest < 1024 * 1024, qPrintable(QString::number(open.allocator.largest)));
        QCOMPARE(open.allocator.live, 1); // the document alone
    }

    // 1024 x 1024 x 1024 = 1,073,741,824 bytes.
    void budgetIsOneGibibyte() { QCOMPARE(psd::DecodeBudget, std::uint64_t(1024) * 1024 * 1024); }

    void failedAllocationsFailCleanly()
    {
        // RLE needs the document, the row table, the planes, a read batch and
        // the section: refuse each in turn.
        Layout layout;
        layout.width = 9;
        layout.height = 4;
        layout.colorMode = 3;
        layout.compression = 1;
        for (int c = 0; c < 3; ++c)
            layout.planes.append(PsdTestFile::plane8(9, 4, [c](quint32 x, quint32 y) { return quint8(x + y + c); }));
        const QString path = write(PsdTestFile::build(layout));

        // The successful run sits in its own scope, so its document and section are released
        // before the failing runs start.
        int requests = 0;
        {
            OpenDocument open(path);
            QVERIFY(open.document && open.parse());
            requests = open.allocator.requests;
        }
        // Five requests pin the order described above. Each failAt from 1 to 5 then refuses
        // exactly one of them.
        QCOMPARE(requests, 5);
        for (int failAt = 1; failAt <= requests; ++failAt) {
            psd::NativeFile file;
            const std::wstring wide = path.toStdWString();
            QVERIFY(file.OpenRead(wide.c_str()));
            CountingAllocator allocator;
            allocator.failAt = failAt;
            psd::Document *document = psd::CreateDocument(&file, &allocator);
            psd::ImageDataSection *section
                = document ? psd::ParseImageDataSection(document, &file, &allocator) : nullptr;
            QVERIFY(!section);
            psd::DestroyDocument(document, &allocator);
            // The test expects DestroyDocument to clear the caller's pointer.
            QVERIFY(!document);
            // Whichever request failed, every block taken before it has been given back.
            QCOMPARE(allocator.live, 0);
        }
    }

    void nullArgumentsAreRefused()
    {
        psd::MallocAllocator allocator;
        psd::NativeFile file;
        QVERIFY(!psd::CreateDocument(nullptr, &allocator));
        QVERIFY(!psd::CreateDocument(&file, nullptr));
        // The file exists as an object but was never opened, so the document is refused.
        QVERIFY(!psd::CreateDocument(&file, &allocator)); // not open
        QVERIFY(!psd::ParseImageDataSection(nullptr, &file, &allocator));
        psd::Document *document = nullptr;
        psd::DestroyDocument(document, &allocator);
        psd::ImageDataSection *section = nullptr;
        psd::DestroyImageDataSection(section, &allocator);
    }

    // Read's arguments are buffer, byte count and offset: Read(buffer, 3, 7) yields "789".
    void nativeFileReadsAtPositions()
    {
        const QString path = write(QByteArray("0123456789"), QStringLiteral("digits.bin"));
        psd::NativeFile file;
        QCOMPARE(file.GetSize(), std::uint64_t(0));
        char buffer[16] = {};
        QVERIFY(!file.Read(buffer, 1, 0)); // not open
        const std::wstring missing = m_dir.filePath(QStringLiteral("missing")).toStdWString();
        QVERIFY(!file.OpenRead(missing.c_str()));
        QVERIFY(!file.OpenRead(nullptr));

        const std::wstring wide = path.toStdWString();
        QVERIFY(file.OpenRead(wide.c_str()));
        QCOMPARE(file.GetSize(), std::uint64_t(10));
        QVERIFY(file.Read(buffer, 3, 7));
        QCOMPARE(QByteArray(buffer, 3), QByteArray("789"));
        QVERIFY(file.Read(buffer, 4, 0));
        QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
        // Reading zero bytes exactly at the end, offset 10 of 10, succeeds.
        QVERIFY(file.Read(buffer, 0, 10));
        QVERIFY(!file.Read(buffer, 1, 10));
        // Bytes 7 to 10 would need an eleventh byte, so the whole read is refused.
        QVERIFY(!file.Read(buffer, 4, 7));
        // 1 + ~0 wraps to 0 in 64 bits. The read must still be refused, not taken as a read at
        // offset 0.
        QVERIFY(!file.Read(buffer, 1, ~std::uint64_t(0)));
        QVERIFY(!file.Read(buffer, ~std::uint64_t(0), 1));
        file.Close();
        // Closing resets the size to 0.
        QCOMPARE(file.GetSize(), std::uint64_t(0));
        QVERIFY(!file.Read(buffer, 1, 0));
        // A second Close on a closed file is expected to be harmless.
        file.Close();
    }

    void interleave()
    {
        const std::uint8_t red[] = { 1, 2, 3, 4, 5, 6 };
        const std::uint8_t green[] = { 11, 12, 13, 14, 15, 16 };
        const std::uint8_t blue[] = { 21, 22, 23, 24, 25, 26 };
        const std::uint8_t alpha[] = { 31, 32, 33, 34, 35, 36 };
        // One extra byte preset to 0xEE acts as a sentinel against writes past 6 pixels.
        std::uint8_t rgb[18 + 1];
        std::memset(rgb, 0xEE, sizeof rgb);
        // The last two arguments are 3 and 2 here and 2 and 3 below. Either way they make 6
        // pixels, so both orders are exercised.
        psd::imageUtil::InterleaveRGB(red, green, blue, rgb, 3, 2);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(rgb[3 * i], red[i]);
            QCOMPARE(rgb[3 * i + 1], green[i]);
            QCOMPARE(rgb[3 * i + 2], blue[i]);
        }
        QCOMPARE(rgb[18], std::uint8_t(0xEE)); // nothing past the end
        std::uint8_t rgba[24 + 1];
        std::memset(rgba, 0xEE, sizeof rgba);
        psd::imageUtil::InterleaveRGBA(red, green, blue, alpha, rgba, 2, 3);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(rgba[4 * i], red[i]);
            QCOMPARE(rgba[4 * i + 1], green[i]);
            QCOMPARE(rgba[4 * i + 2], blue[i]);
            QCOMPARE(rgba[4 * i + 3], alpha[i]);
        }
        QCOMPARE(rgba[24], std::uint8_t(0xEE));
    }
};

VESK_TEST_MAIN(TestPsdReader)
#include "tst_PsdReader.moc"
