// SPDX-License-Identifier: MIT
#pragma once

#include <QPainter>
#include <QStyleOptionGraphicsItem>

// Device pixels per unit of the painter's coordinates: the true scale, also
// for a turned or mirrored painter (whose m11() is 0 at a quarter turn and
// negative at a half turn).
inline qreal painterLevelOfDetail(const QPainter *painter)
{
    return QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform());
}

// The divisor that keeps a pen's width constant on screen: the level of
// detail, or 1 for a painter that (nearly) collapses everything.
inline qreal penZoom(qreal levelOfDetail) { return levelOfDetail < 0.001 ? 1.0 : levelOfDetail; }
