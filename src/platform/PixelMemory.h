// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

// Where the pixels of large pictures live, and how the process's heap gives
// memory back to the system.
//
// A board of photos holds gigabytes of decoded pictures. Held in the heap,
// each picture let go leaves a hole that only pictures of the same size fill
// again, and every decoding thread keeps an arena of its own: the process
// then stays gigabytes above what its pictures hold. A large picture here has
// a mapping of its own instead, which goes back to the system the moment the
// picture goes, and which is advised for transparent huge pages (an idle
// process with gigabytes of pictures then has a few thousand page-table
// entries for them instead of a million).
namespace PixelMemory {

// Pictures of at least this many bytes get a mapping of their own.
constexpr qsizetype OwnMappingBytes = qsizetype(1) << 20;

// A new image of the size and format (its pixels not set), in a mapping of
// its own when it is large; null when the memory cannot be had.
QImage image(const QSize &size, QImage::Format format);

// The image with its pixels in a mapping of their own when it is large (a
// copy is made unless they are there already); a small or null image as it
// is. Its text, colour table and resolution come along.
QImage adopted(QImage image);

// Whether the image's pixels are in a mapping of their own.
bool hasOwnMapping(const QImage &image);

// The bytes all mappings of pictures hold now.
qint64 mappedBytes();

// Has every thread allocate from one heap, so that the memory freed by any
// thread can serve any other and be given back to the system together.
// Call first in main, before any thread exists.
void shareOneHeap();

// Gives the heap's free pages back to the system.
void giveBackFreeMemory();

} // namespace PixelMemory
