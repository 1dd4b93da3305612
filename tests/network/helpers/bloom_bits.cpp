// SPDX-License-Identifier: MIT
// Prints, as hex, the bytes of a filter sized for the operation log's ids
// (10,000 at 0.001) after adding every argument: lets a test compare the bits
// that separate processes compute.
#include "network/BloomFilter.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BloomFilter filter(10000, 0.001);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &item : arguments)
        filter.add(item);
    std::fputs(filter.toByteArray().toHex().constData(), stdout);
    return 0;
}
