// SPDX-License-Identifier: MIT
#pragma once

#include <QTransform>
#include <QtGlobal>

// Whether two transforms agree in all nine entries within 1e-6: placements
// recomputed along different paths differ by rounding.
inline bool nearlyEqual(const QTransform &a, const QTransform &b)
{
    const qreal values[2][9] = {
        { a.m11(), a.m12(), a.m13(), a.m21(), a.m22(), a.m23(), a.m31(), a.m32(), a.m33() },
        { b.m11(), b.m12(), b.m13(), b.m21(), b.m22(), b.m23(), b.m31(), b.m32(), b.m33() },
    };
    for (int i = 0; i < 9; ++i) {
        if (qAbs(values[0][i] - values[1][i]) > 1e-6)
            return false;
    }
    return true;
}
