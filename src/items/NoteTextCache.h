// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QRectF>
#include <QRgb>

#include <functional>

class QPainter;
class QTextDocument;

// Pictures of notes whose letters stand large on the screen. Qt draws a
// letter larger than its glyph cache takes as an outline, filled anew on
// every frame; a pile of notes zoomed in on would cost every frame of a zoom
// or a pan the filling of all of their letters. A note shown that large is
// painted once into a picture of its text at a scale of a power of two at
// least that of the screen (tier: steps of the square root of two), and
// every frame draws the picture, scaled down to the screen: a pan and the
// zoom steps that the picture serves (a picture serves scales down to half
// its own) draw pictures only.
//
// Pictures are made within a budget a frame (FrameBudgetMs of making, at
// least one a frame): a note whose picture waits for a later frame shows the
// picture it had at another tier, else a faint box, and asks for another
// frame (see NoteItem::paint). The pictures kept together hold at most
// BudgetBytes, the least recently drawn given up first; a note whose picture
// would hold more than MaxPictureBytes, or would take the pictures of one
// frame past BudgetBytes, is painted as before.
//
// Only the view's frames (Frame) use pictures: another rendering of the
// board (an export, a print) paints the notes' letters themselves. GUI
// thread only.
class NoteTextCache
{
public:
    // Lines taller than this on the screen hold letters past Qt's glyph
    // cache (64 pixels a letter).
    static constexpr qreal MinLinePixels = 64.0;
    static constexpr qint64 BudgetBytes = qint64(96) * 1024 * 1024;
    static constexpr qint64 MaxPictureBytes = qint64(16) * 1024 * 1024;
    static constexpr int DefaultFrameBudgetMs = 40;

    // A frame of a view, open while this lives.
    class Frame
    {
    public:
        Frame();
        ~Frame();
        Frame(const Frame &) = delete;
        Frame &operator=(const Frame &) = delete;
    };

    // What the picture of a note shows: it is drawn only while all of it is
    // as it was when the picture was made.
    struct Stamp
    {
        const QTextDocument *document = nullptr;
        QRgb textColor = 0;
        QRectF rect; // the note's bounding rectangle
        bool operator==(const Stamp &other) const
        {
            return document == other.document && textColor == other.textColor && rect == other.rect;
        }
    };

    enum class Outcome {
        NotUsed, // not in a frame, or too large a picture: paint the note as ever
        Drawn, // drawn from a picture of the scale shown
        Stale, // drawn from a picture of another scale: ask for another frame
        Missing, // not drawn at all: ask for another frame
    };

    // Whether a note whose lines stand linePixels tall on the screen is
    // drawn from a picture in the open frame.
    static bool isWanted(qreal linePixels);
    // Draws the note (key) from its picture onto painter, whose world
    // transform maps the note's coordinates to the device; the picture is
    // made first with draw (painting the note's text in its own
    // coordinates) when it is missing or shows something else and the
    // frame's budget allows.
    static Outcome paint(
        const void *key, const Stamp &stamp, QPainter *painter, const std::function<void(QPainter *)> &draw);
    // Gives up the note's picture (it changed, or it goes).
    static void forget(const void *key);

    // The scale of a picture for a device scale: the power of the square
    // root of two at or above it.
    static qreal tier(qreal scale);
    // What the pictures hold, and how many were made so far.
    static qint64 heldBytes();
    static qint64 made();
    // How long making pictures may take a frame; a test's setting.
    static void setFrameBudgetMs(int milliseconds);
};
