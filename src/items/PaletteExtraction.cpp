// SPDX-License-Identifier: MIT
#include "items/PaletteExtraction.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int WorkingSize = 300;
constexpr int OpaqueAbove = 127;
constexpr int ChannelMask = 252;
constexpr double CoverageWeight = 40.0;
constexpr double VividWeight = 1.5;
constexpr double BrightGreyWeight = 0.5;
constexpr double RareCoverage = 0.005;
constexpr double NearBlack = 0.05;
constexpr double NearWhite = 0.98;
constexpr double RareExtremeFactor = 0.8;
constexpr int GroupCount = 64;
constexpr double MinimumDistance = 6.0;
constexpr double RedWeight = 0.299;
constexpr double GreenWeight = 0.587;
constexpr double BlueWeight = 0.114;

// With the two low bits cleared each channel has 64 levels: a flat table of
// 64^3 counters replaces an ordered map, and its index order is the order of
// the quantised QRgb keys.
constexpr int LevelBits = 6;
constexpr int HistogramSize = 1 << (3 * LevelBits);

int histogramIndex(QRgb pixel)
{
    return ((qRed(pixel) >> 2) << (2 * LevelBits)) | ((qGreen(pixel) >> 2) << LevelBits) | (qBlue(pixel) >> 2);
}

QRgb histogramKey(int index)
{
    const int mask = (1 << LevelBits) - 1;
    return qRgb(((index >> (2 * LevelBits)) & mask) << 2, ((index >> LevelBits) & mask) << 2, (index & mask) << 2);
}

bool tooCloseToChosen(const QColor &candidate, const QList<QColor> &chosen, double minimumDistance)
{
    for (const QColor &other : chosen) {
        const double red = (candidate.red() - other.red()) * RedWeight;
        const double green = (candidate.green() - other.green()) * GreenWeight;
        const double blue = (candidate.blue() - other.blue()) * BlueWeight;
        if (std::sqrt(red * red + green * green + blue * blue) < minimumDistance)
            return true;
    }
    return false;
}

} // namespace

bool comparePaletteEntriesByScore(const PaletteEntry &a, const PaletteEntry &b) { return a.score > b.score; }

QList<QColor> extractDominantColors(const QImage &image, int count)
{
    if (image.isNull() || count < 1)
        return {};

    QImage working = image.scaled(WorkingSize, WorkingSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (working.isNull())
        return {};
    if (working.format() != QImage::Format_ARGB32)
        working = working.convertToFormat(QImage::Format_ARGB32);

    const double total = double(working.width()) * double(working.height());
    std::vector<int> histogram(HistogramSize, 0);
    for (int y = 0; y < working.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(working.constScanLine(y));
        for (int x = 0; x < working.width(); ++x) {
            if (qAlpha(line[x]) > OpaqueAbove)
                ++histogram[histogramIndex(line[x])];
        }
    }

    QList<PaletteEntry> entries;
    for (int index = 0; index < HistogramSize; ++index) {
        if (histogram[index] == 0)
            continue;
        const QColor color = QColor::fromRgb(histogramKey(index));
        const double saturation = color.hsvSaturationF();
        const double value = color.valueF();
        const double fraction = histogram[index] / total;
        double score = CoverageWeight * fraction + saturation * value * VividWeight
            + (1.0 - saturation) * value * BrightGreyWeight;
        // Rare specks of black or white (dust, anti-aliasing, paper edges) say
        // little about the picture.
        if (fraction < RareCoverage && (value < NearBlack || value > NearWhite))
            score *= RareExtremeFactor;
        entries.append({ color, histogram[index], score });
    }
    // Stable, so equal scores keep the ascending key order and the palette of
    // a picture never changes between runs.
    std::stable_sort(entries.begin(), entries.end(), comparePaletteEntriesByScore);

    QList<QColor> result;
    medianSplitColors(std::move(entries), GroupCount, result, MinimumDistance);
    return result.mid(0, count);
}

void medianSplitColors(QList<PaletteEntry> group, int groups, QList<QColor> &result, double minimumDistance)
{
    if (group.isEmpty() || groups <= 0)
        return;

    if (groups == 1 || group.size() == 1) {
        const QColor &candidate = group.first().color;
        if (!tooCloseToChosen(candidate, result, minimumDistance))
            result.append(candidate);
        return;
    }

    std::vector<double> values;
    values.reserve(size_t(group.size()));
    for (const PaletteEntry &entry : std::as_const(group))
        values.push_back(entry.color.valueF());
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];

    QList<PaletteEntry> low;
    QList<PaletteEntry> high;
    for (const PaletteEntry &entry : std::as_const(group))
        (entry.color.valueF() <= median ? low : high).append(entry);

    if (high.isEmpty()) {
        // The median is the brightest value, so nothing went up, and recursing
        // on the same group would keep only its best colour (a flag of pure
        // red, green and blue would give one). Split by the score order
        // instead, the better half first, so that distinct colours survive.
        const qsizetype half = group.size() / 2;
        low = group.mid(0, half);
        high = group.mid(half);
    }

    medianSplitColors(std::move(low), groups / 2, result, minimumDistance);
    medianSplitColors(std::move(high), groups - groups / 2, result, minimumDistance);
}
