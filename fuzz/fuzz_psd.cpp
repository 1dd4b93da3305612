// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the PSD loader, and so to our PSD reader, as a file
// on disk: every input must end in a null image or in an image of the size the
// header states, without a sanitizer report, a leak or a crash.
#include "items/PSDLoader.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString inputPath;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

bool writeInput(const uint8_t *data, size_t size)
{
    QFile file(inputPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The loader logs its refusals; at thousands of inputs a second that is
    // noise.
    qInstallMessageHandler(quiet);
    // A file per process, in memory where the system offers it.
    const QString folder = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    inputPath = QStringLiteral("%1/vesk-fuzz-psd-%2.psd").arg(folder).arg(::getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeInput(data, size)) {
        std::fprintf(stderr, "fuzz_psd: cannot write %s\n", qPrintable(inputPath));
        std::abort();
    }
    const QImage image = PSDLoader::load(inputPath);
    if (image.isNull())
        return 0;

    // What came out must be the picture the header describes.
    if (size < 26)
        std::abort();
    const quint32 height = qFromBigEndian<quint32>(data + 14);
    const quint32 width = qFromBigEndian<quint32>(data + 18);
    if (quint32(image.width()) != width || quint32(image.height()) != height)
        std::abort();
    if (image.format() != QImage::Format_RGB888 && image.format() != QImage::Format_RGBA8888)
        std::abort();
    // Read the last byte of every row, so a short buffer would show.
    unsigned int sum = 0;
    for (int y = 0; y < image.height(); ++y)
        sum += image.constScanLine(y)[image.bytesPerLine() - 1];
    if (sum > 255u * unsigned(image.height()))
        std::abort();
    return 0;
}
