// SPDX-License-Identifier: MIT
#pragma once

class NoteItem;
class QGraphicsItem;
class QGraphicsObject;

// A copy of an image, note, drawing or group (see their clone()), unparented
// and in no scene, with the source's position, rotation, scale and transform;
// null for every other kind (links join two particular items and palettes
// belong to their source image: neither makes sense as a lone copy). When the
// copy is a note and `noteCopy` is given, it points there too, so that the
// caller can connect the note to its board. The caller owns the copy.
QGraphicsObject *cloneBoardItem(const QGraphicsItem *source, NoteItem **noteCopy = nullptr);
