// SPDX-License-Identifier: MIT
#include "items/PaletteExtraction.h"

// Placeholder until palette extraction lands: no colours.
QList<QColor> extractDominantColors(const QImage &image, int count)
{
    Q_UNUSED(image);
    Q_UNUSED(count);
    return {};
}

void medianSplitColors(QList<PaletteEntry> group, int groups, QList<QColor> &result, double minimumDistance)
{
    Q_UNUSED(group);
    Q_UNUSED(groups);
    Q_UNUSED(result);
    Q_UNUSED(minimumDistance);
}
