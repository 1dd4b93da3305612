// SPDX-License-Identifier: MIT
#include "items/PaletteItem.h"

#include "items/ImageItem.h"
#include "settings/SettingsManager.h"

#include <QClipboard>
#include <QCursor>
#include <QEasingCurve>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolTip>

#include <algorithm>
#include <cmath>

// Only a source that is an object can report moves and opacity changes, so only such a source is
// connected and has its transform copied at once. A palette given a parent here stays where that
// parent puts it, because syncTransform does nothing for a parented item.
PaletteItem::PaletteItem(QGraphicsItem *source, const QList<QColor> &colors, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_colors(colors)
{
    setSource(source);
    setAcceptHoverEvents(true);
    setCursor(Qt::PointingHandCursor);
    setZValue(10);

    connect(
        SettingsManager::instance(), &SettingsManager::settingsChanged, this, &PaletteItem::updateOpacityCompensation);
    if (m_objectSource) {
        connectSource(Qt::AutoConnection);
        syncTransform();
    }
}

PaletteItem::~PaletteItem() = default;

int PaletteItem::type() const { return Type; }

QGraphicsItem *PaletteItem::sourceItem() const
{
    if (m_objectSource)
        return m_objectSource.data();
    return m_plainSource;
}

// At most one of the two members is set. A QGraphicsObject goes to m_objectSource, any other item
// to m_plainSource, and null clears both.
void PaletteItem::setSource(QGraphicsItem *source)
{
    QGraphicsObject *object = source ? source->toGraphicsObject() : nullptr;
    m_objectSource = object;
    m_plainSource = object ? nullptr : source;
}

// Opacity changes rerun the parenting choice, while moves, turns and scaling only re-place a
// free-standing palette. itemChange passes Qt::UniqueConnection, so reparenting twice to the same
// source does not connect twice.
void PaletteItem::connectSource(Qt::ConnectionType type)
{
    QGraphicsObject *source = m_objectSource.data();
    if (!source)
        return;
    connect(source, &QGraphicsObject::opacityChanged, this, &PaletteItem::updateOpacityCompensation, type);
    connect(source, &QGraphicsObject::xChanged, this, &PaletteItem::syncTransform, type);
    connect(source, &QGraphicsObject::yChanged, this, &PaletteItem::syncTransform, type);
    connect(source, &QGraphicsObject::rotationChanged, this, &PaletteItem::syncTransform, type);
    connect(source, &QGraphicsObject::scaleChanged, this, &PaletteItem::syncTransform, type);
}

QGraphicsItem *PaletteItem::referenceItem() const
{
    if (QGraphicsItem *parent = parentItem())
        return parent;
    return sourceItem();
}

PaletteItem::Layout PaletteItem::layout() const
{
    const int n = int(m_colors.size());
    Layout result {};
    // Swatch size, spacing and radius shrink with the count: up to 4 colours 40/8/6, up to 24
    // colours 32/8/6, beyond that 24/4/4.
    result.size = n <= 4 ? 40 : (n <= 24 ? 32 : 24);
    result.spacing = n <= 24 ? 8 : 4;
    result.radius = n <= 24 ? 6 : 4;

    qreal available = 200;
    const QGraphicsItem *reference = referenceItem();
    if (reference && reference->scene())
        available = reference->boundingRect().width() - 20;
    // This counts the cells that fit in the reference's width less 20, or in 200 without a scene.
    // The spacing is added once because the last cell needs none. For a 300-wide source with 8
    // colours, (280 + 8) / 40 = 7.2, which gives 7 columns.
    const qreal fit = std::floor((available + result.spacing) / (result.size + result.spacing));
    // Compared as reals: a huge or nonsensical width must not overflow the int.
    result.columns = fit < 1 ? 1 : int(std::min<qreal>(fit, 1 << 20));
    return result;
}

QRectF PaletteItem::swatchRect(int index) const
{
    if (index < 0 || index >= m_colors.size())
        return QRectF();
    return swatchRect(index, layout());
}

QRectF PaletteItem::swatchRect(int index, const Layout &l)
{
    // The grid is row-major. With 7 columns, size 32 and spacing 8, index 9 is row 1, column 2, at
    // (80, 40, 32, 32).
    const int row = index / l.columns;
    const int column = index % l.columns;
    return QRectF(column * (l.size + l.spacing), row * (l.size + l.spacing), l.size, l.size);
}

int PaletteItem::swatchAt(const QPointF &pos) const
{
    if (m_colors.isEmpty())
        return -1;
    const Layout l = layout();
    const qreal step = l.size + l.spacing;
    // Truncated toward zero: a point just left of or above the strip lands on
    // column or row 0 and is then refused by the cell test.
    const qreal column = std::trunc(pos.x() / step);
    const qreal row = std::trunc(pos.y() / step);
    // A NaN or infinite position gives a non-finite result. The row bound only keeps the index
    // product below small, since the exact check follows it.
    if (!std::isfinite(column) || !std::isfinite(row) || column < 0 || row < 0 || column >= l.columns
        || row > m_colors.size())
        return -1;
    const qsizetype index = qsizetype(row) * l.columns + qsizetype(column);
    if (index >= m_colors.size())
        return -1;
    // The cell test rejects points in the gaps: with step 40 and size 32, x = 35 falls in column 0
    // but outside its swatch.
    return swatchRect(int(index), l).contains(pos) ? int(index) : -1;
}

QRectF PaletteItem::boundingRect() const
{
    const int n = int(m_colors.size());
    if (n == 0)
        return QRectF();
    const Layout l = layout();
    // A palette shorter than one row is only as wide as its swatches. Eight colours in 7 columns
    // give 7 x 32 + 6 x 8 = 272 wide and 2 rows, 72 high.
    const int columns = std::min(l.columns, n);
    const int rows = (n + columns - 1) / columns;
    return QRectF(0, 0, columns * l.size + (columns - 1) * l.spacing, rows * l.size + (rows - 1) * l.spacing);
}

void PaletteItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    if (m_colors.isEmpty())
        return;
    const QGraphicsItem *reference = referenceItem();
    if (!reference || !reference->scene())
        return;

    const Layout l = layout();
    painter->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_colors.size(); ++i) {
        const QRectF cell = swatchRect(i, l);
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_colors.at(i));
        painter->drawRoundedRect(cell, l.radius, l.radius);

        painter->setBrush(Qt::NoBrush);
        if (i == m_hovered) {
            painter->setPen(QPen(Qt::white, 2));
            painter->drawRoundedRect(cell.adjusted(-1, -1, 1, 1), l.radius + 1, l.radius + 1);
        } else {
            painter->setPen(QPen(QColor(0, 0, 0, 100), 1));
            painter->drawRoundedRect(cell, l.radius, l.radius);
        }
    }
}

void PaletteItem::setColors(const QList<QColor> &colors)
{
    // The bounds depend on the count, so the scene is told before m_colors changes. A hovered
    // index past the new end is cleared.
    prepareGeometryChange();
    m_colors = colors;
    if (m_hovered >= m_colors.size())
        m_hovered = -1;
    update();
}

void PaletteItem::hoverMoveEvent(QGraphicsSceneHoverEvent *event)
{
    if (!m_colors.isEmpty()) {
        const int index = swatchAt(event->pos());
        if (index != m_hovered) {
            m_hovered = index;
            update();
        }
    }
    QGraphicsObject::hoverMoveEvent(event);
}

void PaletteItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    m_hovered = -1;
    update();
    QGraphicsObject::hoverLeaveEvent(event);
}

void PaletteItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const int index = swatchAt(event->pos());
    if (index < 0) {
        // Without movable or selectable flags the base ignores the press,
        // so it reaches the items beneath.
        QGraphicsObject::mousePressEvent(event);
        return;
    }
    // The clipboard gets the colour as upper-case #RRGGBB, and a tooltip confirms it for 1.5
    // seconds. Accepting the event keeps the press from reaching items below.
    const QColor color = m_colors.at(index);
    const QString name = color.name().toUpper();
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(name);
    QToolTip::showText(event->screenPos(), QStringLiteral("Copied: ") + name, nullptr, QRect(), 1500);
    Q_EMIT colorClicked(color);
    event->accept();
}

// The setting picks the mode. When linked, the palette is a child of its source and inherits its
// opacity. When unlinked, it stands free and copies the source's place, turn and scale.
// m_reparenting marks these internal parent changes so that itemChange ignores them.
void PaletteItem::updateOpacityCompensation()
{
    QGraphicsItem *source = sourceItem();
    if (m_reparenting || !source || !source->scene())
        return;

    if (!SettingsManager::instance()->linkPaletteOpacity()) {
        if (QGraphicsItem *parent = parentItem()) {
            // To detach, the parent-relative position becomes the offset and the old parent
            // becomes the source. syncTransform then maps that offset into scene coordinates.
            m_offset = pos();
            setSource(parent);
            m_reparenting = true;
            setParentItem(nullptr);
            m_reparenting = false;
            syncTransform();
        }
        setOpacity(1.0);
        return;
    }

    if (parentItem())
        return;
    m_reparenting = true;
    // Once attached, the parent's transform applies, so the palette's own rotation and scale
    // return to neutral and it sits at its offset in source coordinates.
    setParentItem(source);
    setPos(m_offset);
    setRotation(0);
    setScale(1);
    setOpacity(1.0);
    m_reparenting = false;
}

void PaletteItem::syncTransform()
{
    const QGraphicsItem *source = sourceItem();
    if (parentItem() || !source || !source->scene())
        return;
    // An unturned source at scale 1 placed at (100, 50), with offset (10, 120), puts the palette
    // at (110, 170).
    setPos(source->mapToScene(m_offset));
    setRotation(source->rotation());
    setScale(source->scale());
}

QVariant PaletteItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (!m_reparenting) {
        switch (change) {
        case ItemParentHasChanged:
            // A parent set from outside becomes the new source, and the current position becomes
            // its offset.
            if (QGraphicsItem *parent = parentItem()) {
                setSource(parent);
                m_offset = pos();
                connectSource(Qt::UniqueConnection);
            }
            if (scene())
                updateOpacityCompensation();
            break;
        case ItemPositionHasChanged:
            // Moves made while parented are recorded, so a later detach keeps the palette at the
            // same spot on the source.
            if (parentItem())
                m_offset = value.toPointF();
            break;
        case ItemSceneHasChanged:
            if (scene())
                updateOpacityCompensation();
            break;
        default:
            break;
        }
    }
    return QGraphicsObject::itemChange(change, value);
}

void PaletteItem::showAnimated()
{
    QGraphicsItem *source = sourceItem();
    if (!source)
        return;
    // An image item's palette is extracted on first show, 8 colours, before the bounds below are
    // read.
    if (m_colors.isEmpty() && source->type() == ItemType::Image)
        setColors(static_cast<ImageItem *>(source)->extractPalette(8));

    const QRectF s = source->boundingRect();
    const QRectF p = boundingRect();
    // The palette is centred on the source's width: a 300-wide source and a 272-wide palette give
    // x = 14. It starts at the source's bottom edge and slides 15 units lower, overshooting
    // slightly (OutBack) while fading in.
    const QPointF start(s.width() / 2 - p.width() / 2, s.height());
    const QPointF end(start.x(), s.height() + 15);

    setPos(start);
    setOpacity(0.0);
    show();

    // Children of the palette: a palette deleted mid-way takes them along.
    auto *slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(400);
    slide->setStartValue(start);
    slide->setEndValue(end);
    slide->setEasingCurve(QEasingCurve::OutBack);
    slide->start(QAbstractAnimation::DeleteWhenStopped);

    auto *fade = new QPropertyAnimation(this, "opacity", this);
    fade->setDuration(300);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}
