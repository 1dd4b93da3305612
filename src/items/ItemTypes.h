// SPDX-License-Identifier: MIT
#pragma once

#include <QGraphicsItem>

// Type numbers of the board's graphics items (QGraphicsItem::type()). Every
// part of the program tells items apart by these numbers, and saved boards
// and peers rely on them: never renumber.
namespace ItemType {
enum : int {
    Image = QGraphicsItem::UserType + 1,
    Group = QGraphicsItem::UserType + 2,
    Note = QGraphicsItem::UserType + 3,
    Drawing = QGraphicsItem::UserType + 4,
    Link = QGraphicsItem::UserType + 5,
    Pdf = QGraphicsItem::UserType + 14,
    Palette = QGraphicsItem::UserType + 15,
    SelectionGizmo = QGraphicsItem::UserType + 100,
    CommentBubble = QGraphicsItem::UserType + 101,
};
} // namespace ItemType

// The item's id (a braced QUuid text) lives in QGraphicsItem::data under this key.
constexpr int ItemIdKey = 257;

// The transform mode, an int shared by the scene, the gizmo, the selection
// wheel (its segments), the view's Q, W, E and R keys and the tool sidebar.
// Draw mode and a mode other than Select exclude each other.
namespace TransformMode {
enum : int { Select = 0, Move = 1, Scale = 2, Rotate = 3 };
} // namespace TransformMode

// The selection gizmo's handles by number (ResizeHandle::handleType): eight
// scale handles clockwise from the top-left corner, the rotate handle above
// the top edge and the palette handle below a single image. None is a drag
// without a handle, a move.
namespace GizmoHandle {
enum : int {
    None = -1,
    TopLeft = 0,
    Top = 1,
    TopRight = 2,
    Right = 3,
    BottomRight = 4,
    Bottom = 5,
    BottomLeft = 6,
    Left = 7,
    Rotate = 8,
    Palette = 9,
    Count = 10,
};
} // namespace GizmoHandle

// The shape a drawing stroke takes (DrawingItem::setShape, the drawing
// toolbar's shape buttons).
namespace StrokeShape {
enum : int { Freehand = 0, Line = 1, Rectangle = 2, Ellipse = 3 };
} // namespace StrokeShape

// The board's theme, as the view, its background and overlays take it; any
// other value is dark.
namespace BoardTheme {
enum : int { Dark = 0, Light = 1, Glass = 2 };
} // namespace BoardTheme

// Stacking of new board items: they lie below NewItemTop, one lower for every
// item that the rule of their kind counts (the top-level items, or every item
// of the scene for an Alt-drag copy).
namespace BoardZ {
constexpr int NewItemTop = 900;
constexpr qreal below(int count) { return NewItemTop - count; }
} // namespace BoardZ
