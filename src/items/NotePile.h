// SPDX-License-Identifier: MIT
#pragma once

#include <QRectF>
#include <QSet>
#include <QTransform>

class QGraphicsItem;
class QGraphicsScene;
class QWidget;

// Which notes of a view's frame lie buried under other notes: notes lying at
// one spot are painted from the bottom up, and a note covered all over by
// CoverDepth notes or more painted above it adds next to nothing to what
// shows; it is left out of the frame, so that a pile of thousands of notes
// costs a frame what its top layers cost. A note is judged on the cells of
// a grid over the viewport (CellPixels): it is buried when every cell whose
// middle it holds within the viewport is held so by that many notes above
// it (notes that are not rotated or sheared, shown whole, not being edited,
// and not buried themselves). A note partly off the viewport is judged on
// the part that shows.
//
// The view opens a frame (Frame) around its paint; notes ask isBuried while
// they paint in it. Outside a frame (another view, a rendering of the scene
// for an export) nothing is buried. The burial is worked out once a frame,
// on the first question. GUI thread only.
class NotePile
{
public:
    static constexpr int CoverDepth = 2;
    static constexpr int CellPixels = 8;

    // A frame of `viewport` showing the scene through `toViewport` (scene
    // to viewport coordinates), open while this lives.
    class Frame
    {
    public:
        Frame(const QGraphicsScene *scene, const QWidget *viewport, const QTransform &toViewport);
        ~Frame();
        Frame(const Frame &) = delete;
        Frame &operator=(const Frame &) = delete;
    };

    // Whether the note, painted on `widget` in the open frame, lies buried.
    static bool isBuried(const QGraphicsItem *note, const QWidget *widget);

private:
    static void work();

    static const QGraphicsScene *s_scene;
    static const QWidget *s_viewport;
    static QTransform s_toViewport;
    static bool s_worked;
    static QSet<const QGraphicsItem *> s_buried;
};
