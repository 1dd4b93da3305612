// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QList>

// One scored colour of a picture's histogram.
struct PaletteEntry
{
    QColor color; // the quantised colour, opaque
    int count = 0; // opaque pixels of the working copy that fall on it
    double score = 0.0;
};

// The picture's representative colours, darkest group first, at most count.
QList<QColor> extractDominantColors(const QImage &image, int count);

// The recursive median split: appends to result the best colour of each group
// that is not too close to one already chosen.
void medianSplitColors(QList<PaletteEntry> group, int groups, QList<QColor> &result, double minimumDistance);
