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
