// SPDX-License-Identifier: MIT
#include "canvas/CanvasBackground.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"

#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QSize>
#include <QSvgRenderer>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// The board library is compiled in batches: these stay out of the way of
// other files' helpers.
namespace BackgroundPass {
namespace {

// Marks a lattice point with no core within reach: the distance grid starts filled with it and
// keeps it wherever no value came in under the cutoff.
constexpr double Infinity = std::numeric_limits<double>::infinity();
const QString MarkText = QStringLiteral("Vk");
const QRectF MarkBox(-40, -20, 80, 40);
// The largest mark scale, markScale(1.0) = 1.2 + 0.8 = 2.0, used to size the biggest possible mark
// when choosing between sprites and text.
constexpr double MaxMarkScale = 2.0;
// Above this many device pixels of text height a mark is drawn as text:
// there are few of them at such zooms, and big sprites would cost memory.
constexpr double SpritePixelLimit = 64.0;

// Both drawing paths and the sprite sizes take their font from here, so text marks and sprite
// marks come out the same size.
QFont markFont()
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSizeF(8);
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    return font;
}

// Grows linearly with strength: 0 gives 0.8, 0.5 gives 1.4 and 1 gives 2.0.
double markScale(double strength) { return 1.2 * strength + 0.8; }

// The colour of a mark of the given strength with the lattice at full
// strength times fade.
QColor markColor(int theme, double strength, double fade)
{
    if (theme == BoardTheme::Glass) {
        QColor colour(200, 200, 200);
        colour.setAlphaF(float(strength * fade * 0.6));
        return colour;
    }
    if (theme == BoardTheme::Light) {
        QColor colour(60, 60, 60);
        colour.setAlphaF(float(strength * fade * 0.25));
        return colour;
    }
    // The dark theme uses opaque greys instead of alpha: strength times fade of 0 gives 29, 1
    // gives 100, and 0.5 gives int(35.5 + 29) = 64.
    const int grey = int(71 * strength * fade + 29);
    return QColor(grey, grey, grey);
}

// Uses floor rather than truncation, so negative coordinates still snap to the line at or left of
// the value: -50 with spacing 140 gives -140, and 300 gives 280.
double nearestLatticeLine(double value, double spacing) { return std::floor(value / spacing) * spacing; }

// The lattice coordinates start, start + spacing, ... up to end.
std::vector<double> latticeLine(double start, double end, double spacing)
{
    std::vector<double> line;
    const double count = std::floor((end - start) / spacing);
    // The negated test also rejects NaN, as from a zero spacing or infinite bounds, and an end
    // before the start; both give an empty line.
    if (!(count >= 0))
        return line;
    // One more than the count of whole steps, so the start itself is included, capped at ten
    // million steps: start 0, end 300 and spacing 140 give count 2 and the three values 0, 140 and
    // 280.
    const auto n = size_t(std::min(count, 1e7)) + 1;
    line.reserve(n);
    for (size_t i = 0; i < n; ++i)
        line.push_back(start + double(i) * spacing);
    return line;
}

// For every lattice point (xs[i], ys[j]) the squared distance to the
// nearest core, or Infinity where every core is at least cutoff away.
// Stored row by row: out[j * xs.size() + i].
//
// Per row, the squared distance to a core is dy^2 + dist(x, [left, right])^2
// with dy fixed. That is the lower of two parabolas x -> (x - edge)^2 + dy^2
// (one per vertical edge) and, between the edges, the flat value dy^2. The
// parabolas of all cores form one lower envelope (edges sorted once for all
// rows), and the flat parts a range minimum over columns, so a row costs
// O(cores + columns log columns) whatever the number of overlapping cores.
std::vector<double> nearestSquaredDistances(
    const std::vector<QRectF> &cores, const std::vector<double> &xs, const std::vector<double> &ys, double cutoff)
{
    const size_t columns = xs.size();
    const size_t rows = ys.size();
    const size_t count = cores.size();
    std::vector<double> out(columns * rows, Infinity);
    // With no columns, rows or cores, every point stays Infinity.
    if (columns == 0 || rows == 0 || count == 0)
        return out;

    struct Edge
    {
        double x;
        size_t core;
    };
    std::vector<Edge> edges;
    edges.reserve(2 * count);
    for (size_t c = 0; c < count; ++c) {
        edges.push_back({ cores[c].left(), c });
        edges.push_back({ cores[c].right(), c });
    }
    // Sorted once by x; every row builds its envelope from this order, which the intersection
    // steps below rely on.
    std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.x < b.x; });

    // The columns whose x lies within each core: [first, last], empty when first > last.
    std::vector<ptrdiff_t> first(count), last(count);
    for (size_t c = 0; c < count; ++c) {
        // lower_bound finds the first column with x >= left, and upper_bound minus one the last
        // with x <= right: for xs 0, 140, 280, a core spanning 100 to 200 gives first 1 and last
        // 1, while one spanning 150 to 200 gives first 2 and last 1, an empty range.
        first[c] = std::lower_bound(xs.begin(), xs.end(), cores[c].left()) - xs.begin();
        last[c] = (std::upper_bound(xs.begin(), xs.end(), cores[c].right()) - xs.begin()) - 1;
    }

    // Range minimum by a sparse table filled in reverse: each range writes
    // two overlapping power-of-two blocks, which are then pushed down.
    size_t levels = 1;
    // Adds levels until the widest block, 2^(levels-1), still fits the row: 5 columns give 3
    // levels, with blocks of 1, 2 and 4.
    while ((size_t(1) << levels) <= columns)
        ++levels;
    std::vector<double> table(levels * columns);
    auto block = [&](size_t level, size_t column) -> double & { return table[level * columns + column]; };

    std::vector<double> offset(count);
    std::vector<double> hullX(2 * count), hullC(2 * count), hullFrom(2 * count);

    for (size_t j = 0; j < rows; ++j) {
        const double y = ys[j];
        for (size_t c = 0; c < count; ++c) {
            // The vertical gap from this row to the core, zero when the row crosses it; its square
            // is the core's flat value and the height of both its edge parabolas.
            const double dy = std::max({ 0.0, cores[c].top() - y, y - cores[c].bottom() });
            offset[c] = dy * dy;
        }

        std::fill(table.begin(), table.end(), Infinity);
        for (size_t c = 0; c < count; ++c) {
            // A core already at the cutoff on this row can give no stored value, and a core with
            // no column inside it has no flat part.
            if (offset[c] >= cutoff || first[c] > last[c])
                continue;
            const auto from = size_t(first[c]);
            const auto to = size_t(last[c]);
            size_t level = 0;
            // Picks the largest power of two not longer than the range: a range of 5 columns gets
            // level 2, so the head block covers from..from+3 and the tail block to-3..to,
            // overlapping but together covering the range.
            while ((size_t(2) << level) <= to - from + 1)
                ++level;
            double &head = block(level, from);
            head = std::min(head, offset[c]);
            double &tail = block(level, to + 1 - (size_t(1) << level));
            tail = std::min(tail, offset[c]);
        }
        // From the widest level down, each block hands its minimum to its two halves, so once
        // level 1 is done every single-column entry holds the lowest flat value of any core
        // spanning that column.
        for (size_t level = levels - 1; level > 0; --level) {
            const size_t half = size_t(1) << (level - 1);
            const size_t width = size_t(1) << level;
            for (size_t i = 0; i + width <= columns; ++i) {
                const double value = block(level, i);
                if (value == Infinity)
                    continue;
                block(level - 1, i) = std::min(block(level - 1, i), value);
                block(level - 1, i + half) = std::min(block(level - 1, i + half), value);
            }
        }

        // Lower envelope of the edge parabolas, left to right. hullFrom[k]
        // is where parabola k starts being the lowest.
        ptrdiff_t top = -1;
        for (const Edge &edge : edges) {
            const double c = offset[edge.core];
            // Both edges of a core share its offset; the edges of cores out of reach on this row
            // join no envelope.
            if (c >= cutoff)
                continue;
            const double q = edge.x;
            bool dominated = false;
            double from = -Infinity;
            while (top >= 0) {
                // Two edges at the same x give parabolas of the same shape, one wholly below the
                // other: the lower offset stays, and on a tie the one already on the stack is
                // kept.
                if (hullX[size_t(top)] == q) {
                    if (hullC[size_t(top)] <= c) {
                        dominated = true;
                        break;
                    }
                    --top;
                    continue;
                }
                const double p = hullX[size_t(top)];
                // This is where the stacked parabola (x-p)^2 + cp meets the new one (x-q)^2 + c: x
                // = (p+q)/2 + (c-cp)/(2(q-p)). With p 0, q 10 and equal offsets it is 5, halfway
                // between the edges.
                from = 0.5 * (q + p) + (c - hullC[size_t(top)]) / (2.0 * (q - p));
                // If the new parabola is already lower before the stacked one takes over, the
                // stacked one is never lowest anywhere and is dropped; the crossing is then
                // recomputed against the one beneath it.
                if (from <= hullFrom[size_t(top)]) {
                    --top;
                    from = -Infinity;
                    continue;
                }
                break;
            }
            if (dominated)
                continue;
            ++top;
            hullX[size_t(top)] = q;
            hullC[size_t(top)] = c;
            // The bottom of the stack is lowest from the far left.
            hullFrom[size_t(top)] = top == 0 ? -Infinity : from;
        }

        double *row = out.data() + j * columns;
        size_t k = 0;
        for (size_t i = 0; i < columns; ++i) {
            const double x = xs[i];
            // Starts from the flat value: a column inside a core's horizontal span is dy^2 from
            // it, and the core's edge parabolas never go below that.
            double best = block(0, i);
            if (top >= 0) {
                // xs rises, so the envelope index only moves forward and the whole row walks the
                // stack once.
                while (ptrdiff_t(k) < top && hullFrom[k + 1] < x)
                    ++k;
                const double dx = x - hullX[k];
                best = std::min(best, dx * dx + hullC[k]);
            }
            // Values at or beyond the cutoff leave the point at Infinity, so the caller can tell
            // lit points by that alone.
            if (best < cutoff)
                row[i] = best;
        }
    }
    return out;
}

} // namespace
} // namespace BackgroundPass

CanvasBackground::CanvasBackground(QObject *rendererParent)
    : m_rendererParent(rendererParent)
{
}

// The renderer is a Qt child of the view and goes with it.
CanvasBackground::~CanvasBackground() = default;

// Glass fills with black at alpha 1 of 255, the other themes with opaque greys; paintFill writes
// this colour with Source composition, replacing what was there.
QColor CanvasBackground::fillColor(int theme)
{
    if (theme == BoardTheme::Glass)
        return QColor(0, 0, 0, 1);
    if (theme == BoardTheme::Light)
        return QColor(240, 240, 240);
    return QColor(QStringLiteral("#1d1d1d"));
}

// Each threshold is checked in turn and the last one that holds wins: zoom 0.5 keeps BaseSpacing,
// 0.1 gives 280, 0.05 gives 560 and 0.01 gives 1120.
double CanvasBackground::latticeSpacing(double zoom)
{
    double spacing = BaseSpacing;
    if (zoom < 0.2)
        spacing = 280;
    if (zoom < 0.08)
        spacing = 560;
    if (zoom < 0.02)
        spacing = 1120;
    return spacing;
}

QString CanvasBackground::logoFile(const QString &programFolder)
{
    // A logo under res beside the program takes precedence over the built-in resource; an empty
    // folder goes straight to the resource.
    if (!programFolder.isEmpty()) {
        const QString beside = programFolder + QStringLiteral("/res/logo.svg");
        if (QFileInfo(beside).isFile())
            return beside;
    }
    return QStringLiteral(":/res/logo.svg");
}

CanvasBackground::FocusArea CanvasBackground::areaAroundItem(const QRectF &sceneRect)
{
    const double r = InfluenceRadius;
    // The core is the item's own rectangle, and the zone is that rectangle grown by
    // InfluenceRadius on every side, the farthest a mark can be lit from it.
    return { sceneRect, sceneRect.adjusted(-r, -r, r, r) };
}

CanvasBackground::FocusArea CanvasBackground::areaAtCursor(const QPointF &scenePos)
{
    const double r = InfluenceRadius;
    // A one-unit core at the cursor and a square zone of side 2r centred on it.
    return { QRectF(scenePos, QSizeF(1, 1)), QRectF(scenePos.x() - r, scenePos.y() - r, 2 * r, 2 * r) };
}

QList<CanvasBackground::FocusArea> CanvasBackground::focusAreas(
    const CanvasScene *scene, bool aroundSelection, const QPointF &cursor)
{
    QList<FocusArea> areas;
    // Cursor mode gives the one cursor area even without a scene; selection mode with no scene
    // gives none.
    if (!aroundSelection) {
        areas.append(areaAtCursor(cursor));
        return areas;
    }
    if (!scene)
        return areas;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    areas.reserve(selected.size());
    for (const QGraphicsItem *item : selected) {
        // Selected gizmo items are skipped; each other selected item gives one area from its scene
        // bounding rectangle.
        if (item->type() != ItemType::SelectionGizmo)
            areas.append(areaAroundItem(item->sceneBoundingRect()));
    }
    return areas;
}

QList<CanvasBackground::Mark> CanvasBackground::latticeMarks(
    const QRectF &exposed, double zoom, const QList<FocusArea> &areas, float phase, double *spacing)
{
    double step = latticeSpacing(zoom);
    // The spacing is reported before any early return, so callers get it even when no marks come
    // back.
    if (spacing)
        *spacing = step;
    QList<Mark> marks;
    if (areas.isEmpty())
        return marks;

    QRectF zones;
    for (const FocusArea &area : areas)
        zones = zones.united(area.zone);
    // Lattice points are only needed where the exposed area meets the zones' union, a single
    // bounding rectangle around all of them.
    const QRectF window = exposed.intersected(zones);
    if (window.isEmpty())
        return marks;

    double x0 = BackgroundPass::nearestLatticeLine(window.left(), step);
    double y0 = BackgroundPass::nearestLatticeLine(window.top(), step);
    const double x1 = window.right();
    const double y1 = window.bottom();
    // The number of whole steps across the window on each axis; their product is roughly the
    // number of lattice points.
    const double nx = std::trunc((x1 - x0) / step);
    const double ny = std::trunc((y1 - y0) / step);
    if (nx * ny > MarkBudget) {
        // Past the budget, the spacing grows by the square root of the excess plus one, so the
        // point count falls under the budget: four times the budget scales the step by 3, leaving
        // about a ninth as many points. The origin is then snapped again to the new spacing.
        step = (std::sqrt(nx * ny / MarkBudget) + 1) * step;
        x0 = BackgroundPass::nearestLatticeLine(window.left(), step);
        y0 = BackgroundPass::nearestLatticeLine(window.top(), step);
        if (spacing)
            *spacing = step;
    }
    const std::vector<double> xs = BackgroundPass::latticeLine(x0, x1, step);
    const std::vector<double> ys = BackgroundPass::latticeLine(y0, y1, step);

    // Only areas whose zone reaches the lattice points can light one.
    std::vector<QRectF> cores;
    cores.reserve(size_t(areas.size()));
    for (const FocusArea &area : areas) {
        const QRectF &zone = area.zone;
        // A zone that misses the lattice's span cannot light any of its points, so its core is
        // left out of the distance pass.
        if (zone.left() <= x1 && zone.right() >= x0 && zone.top() <= y1 && zone.bottom() >= y0)
            cores.push_back(area.core);
    }
    const double radius = InfluenceRadius;
    // The cutoff is the squared radius, to match the squared distances.
    const std::vector<double> nearest = BackgroundPass::nearestSquaredDistances(cores, xs, ys, radius * radius);

    const double wave = 20.0 * double(phase);
    for (size_t i = 0; i < xs.size(); ++i) {
        for (size_t j = 0; j < ys.size(); ++j) {
            const double squared = nearest[j * xs.size() + i];
            if (squared == BackgroundPass::Infinity)
                continue;
            const double d = std::sqrt(squared);
            if (d >= radius)
                continue;
            const double f = 1.0 - d / radius;
            // A quadratic falloff from 1 at the core to 0 at the radius, plus a ripple of
            // amplitude 0.25. As phase grows, the sine's crests move to larger d, so the rings
            // travel outward. Near d 0 the value can pass 1, hence the clamp.
            const double v = f * f + 0.25 * std::sin(0.12 * d - wave);
            // Points where the ripple brings the value down to 0.01 or below get no mark.
            if (v > 0.01)
                marks.append({ QPointF(xs[i], ys[j]), std::clamp(v, 0.0, 1.0) });
        }
    }
    return marks;
}

void CanvasBackground::ensureLogoRenderer()
{
    if (m_logoRenderer)
        return;
    // Made on first use and parented so that it is deleted with its parent.
    m_logoRenderer = new QSvgRenderer(logoFile(QCoreApplication::applicationDirPath()), m_rendererParent);
}

void CanvasBackground::paint(QPainter *painter, const QRectF &exposed, const QSize &viewportSize, int theme,
    double zoom, const Lattice &lattice, const CanvasScene *scene, bool logo)
{
    painter->save();
    // The fill comes first and is painted even when the viewport has no size.
    const QRect filled = paintFill(painter, exposed, theme);

    ensureLogoRenderer();

    if (viewportSize.width() <= 0 || viewportSize.height() <= 0) {
        painter->restore();
        return;
    }
    // The logo is only drawn for the dark and light themes with a renderer that loaded; when
    // paintLogo returns false, painting ends here, before the marks.
    if (logo && (theme == BoardTheme::Dark || theme == BoardTheme::Light) && m_logoRenderer->isValid()
        && !paintLogo(painter, viewportSize, theme, filled)) {
        painter->restore();
        return;
    }

    // Marks are only computed when the lattice is visible at all and there is a scene to take
    // areas from.
    if (lattice.strength > 0.01f && scene) {
        const QList<FocusArea> areas = focusAreas(scene, lattice.aroundSelection, lattice.cursor);
        const QList<Mark> marks = latticeMarks(exposed, zoom, areas, lattice.phase);
        paintMarks(painter, marks, theme, lattice.strength);
    }
    painter->restore();
}

QRect CanvasBackground::paintFill(QPainter *painter, const QRectF &exposed, int theme)
{
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    // The exposed area is whole viewport pixels: filled as such, without
    // edge antialiasing (which would cover every pixel fully all the same),
    // it takes the painter's plain rectangle fill instead of the rasterizer.
    const QTransform toView = painter->transform();
    const QRectF mapped = toView.mapRect(exposed);
    // QRect's right and bottom are inclusive, hence the minus one: mapped edges 0 and 100 give a
    // rectangle from 0 to 99, 100 pixels wide.
    const QRect aligned(QPoint(qRound(mapped.left()), qRound(mapped.top())),
        QPoint(qRound(mapped.right()) - 1, qRound(mapped.bottom()) - 1));
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const auto whole = [ratio](qreal logical, int rounded) {
        // An edge counts as whole when it sits on an integer logical coordinate that also lands on
        // an integer device pixel: at ratio 1.5, edge 2 maps to 3 and qualifies, while edge 3 maps
        // to 4.5 and does not.
        return std::abs(logical - rounded) < 1e-6 && std::abs(rounded * ratio - std::round(rounded * ratio)) < 1e-6;
    };
    QRect filled;
    // Only translation and scaling keep the mapped rectangle exactly equal to the exposed area;
    // any rotation or shear takes the general fill.
    if (toView.type() <= QTransform::TxScale && !aligned.isEmpty() && whole(mapped.left(), aligned.left())
        && whole(mapped.top(), aligned.top()) && whole(mapped.right(), aligned.right() + 1)
        && whole(mapped.bottom(), aligned.bottom() + 1)) {
        const bool antialiased = painter->testRenderHint(QPainter::Antialiasing);
        // The fill is made in viewport pixels with no transform and no antialiasing; both are put
        // back straight after.
        painter->resetTransform();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillRect(aligned, fillColor(theme));
        painter->setRenderHint(QPainter::Antialiasing, antialiased);
        painter->setTransform(toView);
        filled = aligned;
    } else {
        painter->fillRect(exposed, fillColor(theme));
    }
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Returns the rectangle filled pixel for pixel, or an empty one after the general fill;
    // paintLogo copies its cached tile only inside it.
    return filled;
}

bool CanvasBackground::paintLogo(QPainter *painter, const QSize &viewportSize, int theme, const QRect &filled)
{
    QSizeF natural = m_logoRenderer->defaultSize();
    if (natural.isEmpty())
        natural = QSizeF(200, 200);
    const double target = std::min(viewportSize.width(), viewportSize.height()) * 0.15;
    const double k = target / std::max(natural.width(), natural.height());
    // The logo's longer side becomes 15% of the viewport's shorter side: a 1000 by 800 viewport
    // and a 200 by 100 logo give target 120 and k 0.6, so a 120 by 60 logo centred at (440, 370).
    const QSizeF size(natural.width() * k, natural.height() * k);
    const QRectF rect((viewportSize.width() - size.width()) / 2, (viewportSize.height() - size.height()) / 2,
        size.width(), size.height());
    if (rect.isEmpty())
        return false;

    const QSize pixels = size.toSize();
    // A logo that rounds to no pixels draws nothing, but the marks are still painted.
    if (pixels.isEmpty())
        return true;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The silhouette is the same from frame to frame until the viewport
    // size changes: render the SVG only then.
    if (m_logo.isNull() || m_logo.devicePixelRatio() != ratio || m_logo.size() != (QSizeF(pixels) * ratio).toSize()) {
        QImage silhouette((QSizeF(pixels) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        silhouette.setDevicePixelRatio(ratio);
        silhouette.fill(Qt::transparent);
        QPainter logo(&silhouette);
        logo.setRenderHint(QPainter::Antialiasing);
        m_logoRenderer->render(&logo, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // SourceIn keeps the rendered SVG's coverage and replaces every colour with one grey,
        // giving a flat silhouette.
        logo.setCompositionMode(QPainter::CompositionMode_SourceIn);
        logo.fillRect(QRectF(QPointF(0, 0), QSizeF(pixels)), QColor(QStringLiteral("#282828")));
        logo.end();
        m_logo = silhouette;
    }
    const QTransform scene = painter->transform();
    painter->resetTransform();
    // Where the fill lies under the whole logo, the two make the same pixels
    // on every frame: they are kept as one tile, made by the same steps, and
    // copied in place. Otherwise (a part of the viewport repainted) the
    // logo is blended onto what the fill left.
    const QRect area = QRectF(rect.topLeft(), QSizeF(pixels)).toAlignedRect().adjusted(-1, -1, 1, 1);
    // The tile is copied with Source, which replaces pixels outright; that only matches
    // fill-then-blend when the whole area was filled this frame and the painter is at full
    // opacity.
    if (filled.contains(area) && painter->opacity() == 1.0) {
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->drawImage(area.topLeft(), logoTile(painter, area, rect.topLeft(), theme));
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter->drawImage(rect.topLeft(), m_logo);
    }
    painter->setTransform(scene);
    return true;
}

const QImage &CanvasBackground::logoTile(QPainter *painter, const QRect &area, const QPointF &logoAt, int theme)
{
    const qreal ratio = m_logo.devicePixelRatio();
    const QPaintDevice *target = painter->paintEngine() ? painter->paintEngine()->paintDevice() : nullptr;
    // When painting into an image, the tile takes that image's format; otherwise it uses ARGB32
    // premultiplied.
    const QImage::Format format = target && target->devType() == QInternal::Image
        ? static_cast<const QImage *>(target)->format()
        : QImage::Format_ARGB32_Premultiplied;
    // The logo's place inside the tile, fraction included: a logo at (440.5, 370) with the area
    // starting at (439, 369) sits at (1.5, 1).
    const QPointF offset = logoAt - QPointF(area.topLeft());
    // Everything that changes the tile's pixels is part of the key: the silhouette, theme, offset,
    // render hints, format, ratio and size.
    if (m_tile.isNull() || m_tileLogo != m_logo.cacheKey() || m_tileTheme != theme || m_tileOffset != offset
        || m_tileHints != painter->renderHints() || m_tile.format() != format || m_tile.devicePixelRatio() != ratio
        || m_tile.size() != (QSizeF(area.size()) * ratio).toSize()) {
        QImage tile((QSizeF(area.size()) * ratio).toSize(), format);
        tile.setDevicePixelRatio(ratio);
        QPainter steps(&tile);
        steps.setRenderHints(painter->renderHints());
        steps.setCompositionMode(QPainter::CompositionMode_Source);
        steps.fillRect(QRect(QPoint(0, 0), area.size()), fillColor(theme));
        steps.setCompositionMode(QPainter::CompositionMode_SourceOver);
        steps.drawImage(offset, m_logo);
        steps.end();
        m_tile = tile;
        m_tileLogo = m_logo.cacheKey();
        m_tileTheme = theme;
        m_tileOffset = offset;
        m_tileHints = painter->renderHints();
    }
    return m_tile;
}

const CanvasBackground::Sprite &CanvasBackground::sprite(int level)
{
    // One cached sprite per strength level; paintMarks empties the cache whenever the theme,
    // scale, ratio or dpi change.
    Sprite &made = m_sprites[size_t(level)];
    if (!made.image.isNull())
        return made;

    // Level 0 is strength 0 and the last level is strength 1, with the levels evenly spaced
    // between.
    const double strength = double(level) / (MarkLevels - 1);
    // The sprite is drawn straight in device pixels: view scale times mark scale times device
    // pixel ratio.
    const double k = m_spriteScale * BackgroundPass::markScale(strength) * m_spriteRatio;
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    // Dots per metre come from the device's logical dpi, 96 dpi giving 3780, so the probe measures
    // the font, and the image draws it, as the device would.
    const int dotsPerMeter = qRound(m_spriteDpi / 0.0254);
    probe.setDotsPerMeterX(dotsPerMeter);
    probe.setDotsPerMeterY(dotsPerMeter);
    const QFont font = BackgroundPass::markFont();
    const QRectF text
        = QFontMetricsF(font, &probe).boundingRect(BackgroundPass::MarkBox, Qt::AlignCenter, BackgroundPass::MarkText);
    // The text's box, in mark units, is scaled to device pixels, rounded outward to whole pixels
    // and widened by one pixel on each side.
    const int left = int(std::floor(text.left() * k)) - 1;
    const int top = int(std::floor(text.top() * k)) - 1;
    const int right = int(std::ceil(text.right() * k)) + 1;
    const int bottom = int(std::ceil(text.bottom() * k)) + 1;

    QImage image(std::max(1, right - left), std::max(1, bottom - top), QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::transparent);
    QPainter ink(&image);
    ink.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // MarkBox is centred on the origin, so the mark's position maps to the image point (-left,
    // -top); the offset keeps (left, top) to place the image around a mark's centre.
    ink.translate(-left, -top);
    ink.scale(k, k);
    ink.setFont(font);
    ink.setPen(BackgroundPass::markColor(m_spriteTheme, strength, 1.0));
    ink.drawText(BackgroundPass::MarkBox, Qt::AlignCenter, BackgroundPass::MarkText);
    ink.end();
    // The ratio is set after drawing, so the image is painted in device pixels but drawn at its
    // logical size.
    image.setDevicePixelRatio(m_spriteRatio);
    made.image = image;
    made.offset = QPoint(left, top);
    return made;
}

void CanvasBackground::paintMarks(QPainter *painter, const QList<Mark> &marks, int theme, float strength)
{
    if (marks.isEmpty())
        return;
    const QTransform toDevice = painter->transform();
    // The length of the transform's first column, which is the view's zoom for a scaled and
    // translated view.
    const double scale = std::hypot(toDevice.m11(), toDevice.m12());
    QPaintDevice *device = painter->device();
    if (!device)
        return;
    const QFont font = BackgroundPass::markFont();
    // The device-pixel height of the largest mark, at MaxMarkScale.
    const double textPixels = QFontMetricsF(font, device).height() * scale * BackgroundPass::MaxMarkScale;

    // Sprites are upright, so a rotated view takes the text path, as do marks too tall for
    // sprites.
    if (toDevice.isRotating() || textPixels > BackgroundPass::SpritePixelLimit) {
        // Few, large marks: drawn as text, each in its own place and size.
        painter->setFont(font);
        for (const Mark &mark : marks) {
            const double s = BackgroundPass::markScale(mark.strength);
            painter->save();
            painter->translate(mark.pos);
            painter->scale(s, s);
            painter->setPen(BackgroundPass::markColor(theme, mark.strength, strength));
            painter->drawText(BackgroundPass::MarkBox, Qt::AlignCenter, BackgroundPass::MarkText);
            painter->restore();
        }
        return;
    }

    const double ratio = device->devicePixelRatioF();
    const int dpi = device->logicalDpiY();
    // A change to any of these alters every sprite's pixels, so the whole cache is dropped.
    if (m_spriteTheme != theme || m_spriteScale != scale || m_spriteRatio != ratio || m_spriteDpi != dpi) {
        m_sprites = {};
        m_spriteTheme = theme;
        m_spriteScale = scale;
        m_spriteRatio = ratio;
        m_spriteDpi = dpi;
    }

    // A sprite holds a mark at full lattice strength; drawing it at the
    // lattice's strength as opacity gives the faded colour. For the dark
    // theme's opaque greys this is exact over the theme's fill.
    painter->resetTransform();
    // Multiplies any opacity already set; the save and restore in paint put it back.
    painter->setOpacity(painter->opacity() * double(strength));
    for (const Mark &mark : marks) {
        // Strength is rounded to the nearest sprite level and clamped into range.
        const int level = qRound(mark.strength * (MarkLevels - 1));
        const Sprite &image = sprite(std::clamp(level, 0, MarkLevels - 1));
        const QPointF centre = toDevice.map(mark.pos) * ratio;
        // The centre is rounded to a whole device pixel before the offset is added, so each sprite
        // lands on the pixel grid; dividing by the ratio converts back to the logical coordinates
        // that drawImage takes with no transform.
        const QPoint corner(qRound(centre.x()) + image.offset.x(), qRound(centre.y()) + image.offset.y());
        painter->drawImage(QPointF(corner) / ratio, image.image);
    }
    painter->setTransform(toDevice);
}
