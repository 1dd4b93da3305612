// SPDX-License-Identifier: MIT
#include "items/NotePile.h"

#include "items/NoteItem.h"

#include <QGraphicsScene>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

// This state is shared by Frame, isBuried and work. It is set when a Frame opens and cleared when
// it closes, so only one frame can be open at a time.
const QGraphicsScene *NotePile::s_scene = nullptr;
const QWidget *NotePile::s_viewport = nullptr;
QTransform NotePile::s_toViewport;
bool NotePile::s_worked = false;
QSet<const QGraphicsItem *> NotePile::s_buried;

NotePile::Frame::Frame(const QGraphicsScene *scene, const QWidget *viewport, const QTransform &toViewport)
{
    s_scene = scene;
    s_viewport = viewport;
    s_toViewport = toViewport;
    // The burial is reset so that each frame works it out afresh.
    s_worked = false;
    s_buried.clear();
}

NotePile::Frame::~Frame()
{
    // With no scene set, isBuried answers false outside a frame.
    s_scene = nullptr;
    s_viewport = nullptr;
    s_worked = false;
    s_buried.clear();
}

bool NotePile::isBuried(const QGraphicsItem *note, const QWidget *widget)
{
    // A question from another widget, another scene or outside a frame always gets "not buried".
    if (!s_scene || !widget || widget != s_viewport || note->scene() != s_scene)
        return false;
    // work() runs once per frame, on its first question.
    if (!s_worked) {
        s_worked = true;
        work();
    }
    return s_buried.contains(note);
}

void NotePile::work()
{
    // This is a ceiling division: a viewport 100 pixels wide gives (100+7)/8 = 13 columns.
    const int columns = std::max(1, (s_viewport->width() + CellPixels - 1) / CellPixels);
    const int rows = std::max(1, (s_viewport->height() + CellPixels - 1) / CellPixels);
    const QRectF shown(0, 0, s_viewport->width(), s_viewport->height());
    bool invertible = false;
    const QTransform toScene = s_toViewport.inverted(&invertible);
    // When the transform cannot be inverted, no note is buried.
    if (!invertible)
        return;
    // How many notes above cover each cell wholly, topmost notes first.
    std::vector<int> depth(size_t(columns) * size_t(rows), 0);
    // The items come topmost first, so depth counts only notes above the one being judged.
    const QList<QGraphicsItem *> above
        = s_scene->items(toScene.mapRect(shown), Qt::IntersectsItemBoundingRect, Qt::DescendingOrder);
    for (QGraphicsItem *item : above) {
        const auto *note = qgraphicsitem_cast<const NoteItem *>(item);
        if (!note || !note->isVisible() || note->isEditing())
            continue;
        const QRectF onScreen = (note->sceneTransform() * s_toViewport).mapRect(note->boundingRect());
        if (onScreen.isEmpty())
            continue;
        // The cells whose middles it holds, within the viewport: all must
        // be covered deeply enough.
        const int left = std::clamp(int(std::ceil(onScreen.left() / CellPixels - 0.5)), 0, columns);
        const int right = std::clamp(int(std::floor(onScreen.right() / CellPixels - 0.5)) + 1, 0, columns);
        const int top = std::clamp(int(std::ceil(onScreen.top() / CellPixels - 0.5)), 0, rows);
        const int bottom = std::clamp(int(std::floor(onScreen.bottom() / CellPixels - 0.5)) + 1, 0, rows);
        // A note that holds no cell middle is never buried.
        bool buried = left < right && top < bottom;
        for (int row = top; buried && row < bottom; ++row) {
            for (int column = left; column < right; ++column) {
                if (depth[size_t(row) * size_t(columns) + size_t(column)] < CoverDepth) {
                    buried = false;
                    break;
                }
            }
        }
        if (buried) {
            s_buried.insert(note);
            // A buried note adds nothing to depth.
            continue;
        }
        // A note that shows covers those cells, when it stands square on
        // the screen and nothing of it is see-through.
        const QTransform toScreen = note->sceneTransform() * s_toViewport;
        if (toScreen.type() > QTransform::TxScale || note->effectiveOpacity() < 1.0)
            continue;
        for (int row = top; row < bottom; ++row) {
            for (int column = left; column < right; ++column)
                ++depth[size_t(row) * size_t(columns) + size_t(column)];
        }
    }
}
