// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QColor>
#include <QGraphicsObject>
#include <QList>
#include <QPointer>

// A strip of colour swatches under its source item (normally an image). A
// click on a swatch copies the colour's upper-case hex name to the clipboard,
// shows "Copied: #RRGGBB" as a tool tip and emits colorClicked; a press in a
// gap between swatches, or beside them, passes to the items beneath.
//
// The palette follows its source in one of two ways, chosen by the
// "linkPaletteOpacity" setting: as a child item (Qt carries it along, and it
// takes on the source's opacity), or as a top-level item that copies the
// source's position, rotation and scale whenever they change, so that a
// faded source does not fade its palette. The way is re-chosen whenever the
// settings change, the source's opacity changes or the palette enters a
// scene or gets a parent.
//
// The source is watched: once a source that is a QGraphicsObject is
// destroyed, the palette behaves as one without a source (it paints nothing
// and follows nothing). A plain QGraphicsItem source cannot be watched; it
// must outlive a top-level palette (as a parent it takes the palette with it).
// GUI thread only.
class PaletteItem : public QGraphicsObject
{
    Q_OBJECT
    // Redeclared so that the slide-in's fade can drive it by name.
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    enum { Type = ItemType::Palette };

    PaletteItem(QGraphicsItem *source, const QList<QColor> &colors, QGraphicsItem *parent = nullptr);
    ~PaletteItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;

    void setColors(const QList<QColor> &colors);
    QList<QColor> colors() const { return m_colors; }

    // The item the palette belongs to; null once a watched source is gone.
    QGraphicsItem *sourceItem() const;
    // Position in the source's coordinates (see syncTransform).
    QPointF offset() const { return m_offset; }

    // Centres the palette under its source's bottom edge and slides it 15
    // units down while it fades in. An empty palette of an image first takes
    // 8 colours extracted from the image. Meant for palettes that are
    // children of their source. Nothing without a source.
    void showAnimated();

    // Swatch index at a point in the palette's coordinates, or -1 for a gap,
    // a point beside the swatches or an empty palette.
    int swatchAt(const QPointF &pos) const;
    // The swatch's rectangle in the palette's coordinates.
    QRectF swatchRect(int index) const;

Q_SIGNALS:
    void colorClicked(const QColor &color);

public Q_SLOTS:
    // Child placement with "linkPaletteOpacity" on, top-level otherwise.
    void updateOpacityCompensation();
    // A top-level palette takes the source's placement (offset mapped to the
    // scene, rotation, scale); a child palette is left to Qt.
    void syncTransform();

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    struct Layout
    {
        qreal size;
        qreal spacing;
        qreal radius;
        int columns;
    };
    // Swatch size, spacing and corner radius follow the number of colours;
    // the columns also the width of the reference item (the parent, else the
    // source) while it is in a scene.
    Layout layout() const;
    // The swatch's rectangle in a layout computed once for many swatches.
    static QRectF swatchRect(int index, const Layout &l);
    void setSource(QGraphicsItem *source);
    void connectSource(Qt::ConnectionType type);
    QGraphicsItem *referenceItem() const;

    // A QGraphicsObject source is held guarded; m_plainSource is only set
    // for sources that are not objects.
    QPointer<QGraphicsObject> m_objectSource;
    QGraphicsItem *m_plainSource = nullptr;
    QPointF m_offset;
    // Set while the palette changes its own parent, so that the changes it
    // causes itself are not taken for outside ones.
    bool m_reparenting = false;
    QList<QColor> m_colors;
    int m_hovered = -1;
};
