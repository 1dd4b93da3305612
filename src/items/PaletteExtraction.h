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
// Pure: the same picture and count always give the same list, and the first n
// colours for a larger count are the colours for count n.
QList<QColor> extractDominantColors(const QImage &image, int count);

// The recursive median split: appends to result the best colour of each group
// that is not too close to one already chosen. Entries must come in score
// order (best first); groups keep that order.
void medianSplitColors(QList<PaletteEntry> group, int groups, QList<QColor> &result, double minimumDistance);

// The ordering of the score sort: true when a scores higher than b.
bool comparePaletteEntriesByScore(const PaletteEntry &a, const PaletteEntry &b);
