// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <array>

class CanvasScene;
class QColor;
class QObject;
class QSize;
class QSvgRenderer;

// The background pass of the board's view (CanvasView::drawBackground): the
// theme's flat fill, a centred watermark silhouette of the program's logo,
// and a lattice of small "Vk" marks fixed to the scene that grow, brighten
// and ripple near the focus (the cursor on an empty board, the selected
// items while they are dragged) and fade in and out with the view's hover
// strength.
//
// The view repaints its whole viewport 31 times a second, so the lattice
// has to stay cheap however many items are selected. A mark's glow comes
// from its distance to the nearest focus area, which is found for a whole
// lattice row at once (a lower envelope over the areas' edges plus a range
// minimum over the areas that span a column): a frame costs about
// rows x areas + marks, never areas x marks. Small marks are blitted from
// sprites rendered once per zoom, theme and brightness step. The spacing
// widens as the zoom falls and the mark count stays near MarkBudget.
//
// GUI thread only. Owned by the view; the logo renderer is a Qt child of the
// object given to the constructor.
class CanvasBackground
{
public:
    static constexpr double BaseSpacing = 140.0;
    static constexpr double InfluenceRadius = 1120.0;
    static constexpr int MarkBudget = 5000;
    // Brightness steps of the mark sprites.
    static constexpr int MarkLevels = 32;

    // The view's lattice state at the time of a pass.
    struct Lattice
    {
        float strength = 0.0f; // 0 hidden .. 1 fully shown; below 0.01 nothing is drawn
        float phase = 0.0f; // the animation clock: the ripple moves outward as it grows
        bool aroundSelection = false; // the board has content: glow around the selection
        QPointF cursor; // scene position of the cursor, the focus on an empty board
    };

    // A place the lattice glows around. Marks inside the zone and nearer
    // than InfluenceRadius to the core are lit.
    struct FocusArea
    {
        QRectF core;
        QRectF zone;
    };

    // A lit lattice point; strength 0..1 sets its size and brightness.
    struct Mark
    {
        QPointF pos;
        double strength = 0.0;
    };

    explicit CanvasBackground(QObject *rendererParent);
    ~CanvasBackground();
    CanvasBackground(const CanvasBackground &) = delete;
    CanvasBackground &operator=(const CanvasBackground &) = delete;

    // Paints the pass. The painter is in scene coordinates (the view's
    // transform); exposed is the rectangle to fill, in scene coordinates;
    // zoom picks the lattice spacing (the view transform's m11). Without a
    // scene no lattice is drawn; a viewport of zero width or height gets the
    // fill only. Without logo the watermark is left out (something else
    // takes the middle of the board). The painter's state is restored on
    // return.
    void paint(QPainter *painter, const QRectF &exposed, const QSize &viewportSize, int theme, double zoom,
        const Lattice &lattice, const CanvasScene *scene, bool logo = true);

    // Made by the first pass, whatever the theme; invalid when the file
    // could not be read (the logo is then left out and not retried).
    QSvgRenderer *logoRenderer() const { return m_logoRenderer; }

    // 0 dark "#1d1d1d", 1 light (240, 240, 240), 2 glass: black at alpha 1.
    static QColor fillColor(int theme);
    // 140 scene units, doubled below a zoom of 0.2, 0.08 and 0.02.
    static double latticeSpacing(double zoom);
    // "<programFolder>/res/logo.svg" when that file exists, otherwise the
    // compiled-in ":/res/logo.svg". Never a path relative to the working
    // folder: whatever lies there is not the program's.
    static QString logoFile(const QString &programFolder);

    static FocusArea areaAroundItem(const QRectF &sceneRect);
    static FocusArea areaAtCursor(const QPointF &scenePos);
    // One area per selected item (the gizmo left out) when aroundSelection,
    // otherwise one at the cursor.
    static QList<FocusArea> focusAreas(const CanvasScene *scene, bool aroundSelection, const QPointF &cursor);

    // The lit marks in the exposed part of the areas' zones, column by
    // column. spacing, when given, receives the spacing used (wider than
    // latticeSpacing when the exposed zones would hold more than MarkBudget
    // points).
    static QList<Mark> latticeMarks(
        const QRectF &exposed, double zoom, const QList<FocusArea> &areas, float phase, double *spacing = nullptr);

private:
    struct Sprite
    {
        QImage image;
        QPoint offset; // device pixels from the mark's centre to the image's corner
    };

    void ensureLogoRenderer();
    // The theme's fill of the exposed area; returns the viewport pixels it
    // filled as a rectangle of whole pixels, or an empty one when the area
    // was not such a rectangle.
    QRect paintFill(QPainter *painter, const QRectF &exposed, int theme);
    // False when the logo rectangle is empty (nothing more is drawn then).
    bool paintLogo(QPainter *painter, const QSize &viewportSize, int theme, const QRect &filled);
    // The fill with the logo on it over area (viewport pixels), the logo's
    // corner at logoAt, made as the painter would draw them.
    const QImage &logoTile(QPainter *painter, const QRect &area, const QPointF &logoAt, int theme);
    void paintMarks(QPainter *painter, const QList<Mark> &marks, int theme, float strength);
    const Sprite &sprite(int level);

    QObject *m_rendererParent = nullptr;
    QSvgRenderer *m_logoRenderer = nullptr;
    QImage m_logo; // the silhouette of the last pass, reused while its size holds
    QImage m_tile; // logoTile's last tile, with what it was made for
    qint64 m_tileLogo = 0;
    int m_tileTheme = -1;
    QPointF m_tileOffset;
    QPainter::RenderHints m_tileHints;

    // Sprites of the current theme and device scale; a null image is not made yet.
    std::array<Sprite, MarkLevels> m_sprites;
    int m_spriteTheme = -1;
    double m_spriteScale = 0.0;
    double m_spriteRatio = 0.0;
    int m_spriteDpi = 0;
};
