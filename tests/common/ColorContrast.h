// SPDX-License-Identifier: MIT
#pragma once

// How well text of one colour reads on another: the contrast ratio of the
// web's accessibility guidelines, from 1 (the same) to 21 (black on white).
// Body text wants 4.5 at least.

#include <QColor>

#include <algorithm>
#include <cmath>

namespace ColorContrast {

inline double relativeLuminance(const QColor &color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

inline double ratio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace ColorContrast
