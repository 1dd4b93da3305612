// SPDX-License-Identifier: MIT
#include "ui/SidebarToolbar.h"

#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Each entry pairs a tool id, which drawToolIcon matches and which becomes the button's object
// name, with the label used for the tool tip and the hover label.
struct ToolDef
{
    const char *id;
    const char *label;
};

// The order here is the buttons' order from top to bottom. An id without a branch in drawToolIcon
// gets a button with no glyph.
constexpr ToolDef Tools[] = {
    { "select", "Selection" },
    { "move", "Move" },
    { "scale", "Scale" },
    { "rotate", "Rotate" },
    { "draw", "Draw" },
    { "note", "Note" },
    { "link", "Link" },
};

// A tool button draws nothing of its own (its style sheet makes it
// transparent and borderless, and it has neither text nor icon): the strip
// paints the highlight and the glyph beneath it. Lying over the board's
// viewport, it would otherwise go through the style sheet on every frame of
// the board. A focused button is drawn as usual, whatever the style gives
// focus.
class ToolButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (hasFocus())
            QPushButton::paintEvent(event);
    }
};

} // namespace

SidebarToolbar::SidebarToolbar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SidebarToolbar"));
    // The layout's 4 px side margins leave exactly ButtonSize for the buttons: 4 + 24 + 4 = 32.
    setFixedWidth(StripWidth);

    setupUi();

    m_collapseTimer = new QTimer(this);
    m_collapseTimer->setObjectName(QStringLiteral("collapseTimer"));
    m_collapseTimer->setInterval(CollapseDelayMs);
    // The timer repeats, but once the strip is collapsed each further timeout is a no-op because
    // setCollapsed returns on an unchanged state; enterEvent stops it.
    connect(m_collapseTimer, &QTimer::timeout, this, [this] { setCollapsed(true); });

    // This timer is not kept in a member; it is found through its object name, and it fires only
    // once.
    auto *startCheck = new QTimer(this);
    startCheck->setObjectName(QStringLiteral("startCheckTimer"));
    startCheck->setSingleShot(true);
    connect(startCheck, &QTimer::timeout, this, &SidebarToolbar::checkPointerAfterStart);
    startCheck->start(InitialCheckMs);

    // Parented to the strip's parent so it can reach past the 32 px strip; without a parent it
    // becomes a hidden top-level label.
    m_hoverLabel = new QLabel(parentWidget());
    m_hoverLabel->setStyleSheet(QStringLiteral("background: rgba(20, 20, 25, 240);color: white;padding: 6px 12px;"
                                               "border-radius: 6px;font-size: 11px;font-weight: 500;"
                                               "border: 1px solid rgba(255, 255, 255, 15);"));
    m_hoverLabel->hide();
    m_hoverLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// If the parent has already destroyed the label, the QPointer is null and the delete does nothing.
SidebarToolbar::~SidebarToolbar()
{
    // The label belongs to the parent only so that it can overhang the strip;
    // nothing else uses it, and a strip without a parent would leak it.
    delete m_hoverLabel.data();
}

void SidebarToolbar::setupUi()
{
    // With seven 24 px buttons, 12 px spacing and 10 px top and bottom margins, the column needs 7
    // × 24 + 6 × 12 + 20 = 260 px.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(4, 10, 4, 10);
    m_layout->setSpacing(12);
    m_layout->setAlignment(Qt::AlignCenter);
    for (const ToolDef &tool : Tools)
        addToolButton(QString::fromLatin1(tool.id), QString::fromLatin1(tool.label));
}

void SidebarToolbar::addToolButton(const QString &toolId, const QString &label)
{
    auto *button = new ToolButton(this);
    button->setFixedSize(ButtonSize, ButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard where it was: Space must not press the
    // tool again.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(label);
    button->setObjectName(toolId);
    button->setStyleSheet(
        QStringLiteral("QPushButton {  background: transparent;  border: none;  border-radius: 6px;}"));
    m_layout->addWidget(button);
    // m_tools keeps the same order as the layout, and paintStrip walks it in that order.
    m_tools.append({ button, label, toolId });
    // The strip filters each button's Enter and Leave events to drive the hover label.
    button->installEventFilter(this);
    // toolId is captured by value. The tool is made active before the signal, so receivers already
    // see it through activeTool().
    connect(button, &QPushButton::clicked, this, [this, toolId] {
        setActiveTool(toolId);
        Q_EMIT toolSelected(toolId);
    });
}

void SidebarToolbar::setActiveTool(const QString &toolId)
{
    if (toolId == m_activeTool)
        return;
    m_activeTool = toolId;
    // The new m_activeTool no longer matches m_lookTool, so the next paint rebuilds the cached
    // picture.
    update();
}

QString SidebarToolbar::activeTool() const { return m_activeTool; }

void SidebarToolbar::setCollapsed(bool collapsed)
{
    if (m_collapsed == collapsed)
        return;
    m_collapsed = collapsed;

    // A newer slide replaces a running one (Qt would stop it anyway, as both
    // drive one property). Deleting on stop rather than on finished frees the
    // replaced slide too: an animation stopped early never emits finished.
    if (m_slide)
        m_slide->stop();

    // Owned by the strip so that a strip destroyed mid-slide takes its slide along.
    auto *slide = new QPropertyAnimation(this, "slideFactor", this);
    slide->setDuration(SlideMs);
    slide->setEasingCurve(QEasingCurve::InOutCubic);
    // The slide starts from the current factor, so reversing halfway (say at 0.4) runs 0.4 → 1
    // rather than jumping.
    slide->setStartValue(m_slideFactor);
    slide->setEndValue(collapsed ? 0.0 : 1.0);
    m_slide = slide;
    // After it stops, the animation deletes itself and m_slide becomes null on its own.
    slide->start(QAbstractAnimation::DeleteWhenStopped);

    // The label lives outside the strip, so it would otherwise stay visible beside a strip sliding
    // away.
    if (collapsed && m_hoverLabel)
        m_hoverLabel->hide();
}

bool SidebarToolbar::isCollapsed() const { return m_collapsed; }

double SidebarToolbar::slideFactor() const { return m_slideFactor; }

void SidebarToolbar::setSlideFactor(double factor)
{
    // An equal factor emits nothing and repaints nothing.
    if (qFuzzyCompare(m_slideFactor, factor))
        return;
    m_slideFactor = factor;
    // The owner repositions the strip from this value on each step of the slide.
    Q_EMIT slideFactorChanged(factor);
    update();
}

// Reads the global cursor position, so it works outside any mouse event.
bool SidebarToolbar::pointerInside() const { return rect().contains(mapFromGlobal(QCursor::pos())); }

void SidebarToolbar::checkPointerAfterStart()
{
    // The pointer is over the strip, so no collapse happens now; it waits for a later leaveEvent.
    if (pointerInside())
        return;
    setCollapsed(true);
}

void SidebarToolbar::showToolLabel(QPushButton *button, const QString &label)
{
    if (m_collapsed || !button || !m_hoverLabel)
        return;
    m_hoverLabel->setText(label);
    m_hoverLabel->adjustSize();
    // The label sits 10 px right of the button and centred on it vertically. For example, a 24 px
    // button and a 26 px label give y = -1.
    const QPoint local(button->width() + 10, (button->height() - m_hoverLabel->height()) / 2);
    const QPoint global = button->mapToGlobal(local);
    QWidget *parent = parentWidget();
    // The label is a child of the parent, so the button's point is mapped into the parent's
    // coordinates; a top-level label uses the global point as is.
    m_hoverLabel->move(parent ? parent->mapFromGlobal(global) : global);
    m_hoverLabel->show();
    m_hoverLabel->raise();
}

bool SidebarToolbar::eventFilter(QObject *watched, QEvent *event)
{
    // Only Enter on one of the tool buttons shows a label; Enter on anything else leaves it alone.
    if (event->type() == QEvent::Enter) {
        for (const ToolEntry &tool : std::as_const(m_tools)) {
            if (tool.button == watched) {
                showToolLabel(tool.button, tool.label);
                break;
            }
        }
    } else if (event->type() == QEvent::Leave) {
        if (m_hoverLabel)
            m_hoverLabel->hide();
    }
    // The event is never consumed, so the buttons still react to hover and clicks.
    return QWidget::eventFilter(watched, event);
}

void SidebarToolbar::enterEvent(QEnterEvent *event)
{
    // Cancels a collapse still pending from an earlier leave.
    m_collapseTimer->stop();
    setCollapsed(false);
    QWidget::enterEvent(event);
}

void SidebarToolbar::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Leave can arrive while the cursor is still within the strip's rectangle; then no collapse is
    // scheduled.
    if (pointerInside())
        return;
    m_collapseTimer->start();
}

void SidebarToolbar::paintEvent(QPaintEvent *)
{
    // A fully collapsed strip paints nothing. The 0.01 threshold allows for a factor that ends
    // just short of 0.
    if (m_slideFactor < 0.01 && m_collapsed)
        return;

    // The strip lies over the board's viewport, so it is painted again with
    // every frame of the board beneath it; its own look changes only with
    // its size, its buttons' places and the active tool. It is drawn once into a pixmap and the
    // pixmap blended onto each frame.
    const qreal ratio = devicePixelRatioF();
    QList<QRect> buttons;
    buttons.reserve(m_tools.size());
    for (const ToolEntry &tool : std::as_const(m_tools))
        buttons.append(tool.button->geometry());
    // The picture is rebuilt only when the active tool, a button's geometry, the pixel ratio or
    // the size differs from what it was made for.
    if (m_look.isNull() || m_lookTool != m_activeTool || m_lookButtons != buttons || m_look.devicePixelRatio() != ratio
        || m_look.deviceIndependentSize() != QSizeF(size())) {
        // The pixmap is sized in device pixels: at a ratio of 1.5, a 32 × 260 strip gives 48 ×
        // 390.
        m_look = QPixmap((QSizeF(size()) * ratio).toSize());
        m_look.setDevicePixelRatio(ratio);
        // Starts transparent so the board shows through the pill's rounded ends.
        m_look.fill(Qt::transparent);
        QPainter look(&m_look);
        paintStrip(look);
        m_lookTool = m_activeTool;
        m_lookButtons = buttons;
    }
    QPainter painter(this);
    // The pixmap's device pixel ratio makes it cover exactly the strip's logical size.
    painter.drawPixmap(0, 0, m_look);
}

void SidebarToolbar::paintStrip(QPainter &painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);

    const QRect r = rect();
    painter.setBrush(QColor(20, 20, 25, 220));
    painter.setPen(QPen(QColor(255, 255, 255, 30), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // A radius of half the width (16 px) makes the top and bottom ends fully round; the 1 px inset
    // keeps the pen inside the widget.
    const qreal radius = width() / 2.0;
    painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);

    painter.setPen(QPen(QColor(255, 255, 255, 10), 1));
    painter.drawLine(QPoint(r.left() + 4, r.top() + 15), QPoint(r.left() + 4, r.bottom() - 15));

    for (const ToolEntry &tool : std::as_const(m_tools)) {
        const bool active = tool.id == m_activeTool;
        if (active) {
            painter.setBrush(QColor(255, 255, 255, 15));
            painter.setPen(Qt::NoPen);
            // The buttons are children of the strip, so their geometry is already in the painter's
            // coordinates.
            painter.drawRoundedRect(tool.button->geometry(), 6, 6);
        }
        // The 4 px inset turns a 24 px button into a 16 × 16 glyph box.
        drawToolIcon(painter, tool.id, tool.button->geometry().adjusted(4, 4, -4, -4), active);
    }
}

void SidebarToolbar::drawToolIcon(QPainter &painter, const QString &toolId, const QRect &rect, bool active) const
{
    // The save and restore keep this tool's pen and brush from carrying over to the next tool.
    painter.save();
    painter.setPen(QPen(Qt::white, active ? 1.6 : 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);

    // For a 16 px box at x = 8: L = 8, R = 23 (QRect's right is left + width − 1) and cx = (8 +
    // 23) / 2 = 15.
    const int L = rect.left();
    const int T = rect.top();
    const int R = rect.right();
    const int B = rect.bottom();
    const int cx = rect.center().x();
    const int cy = rect.center().y();
    const int W = rect.width();
    const int H = rect.height();

    auto line = [&painter](int x1, int y1, int x2, int y2) { painter.drawLine(QPoint(x1, y1), QPoint(x2, y2)); };

    // An id with no branch here draws nothing.
    if (toolId == QLatin1String("select")) {
        QPainterPath arrow;
        arrow.moveTo(L + 2, T);
        arrow.lineTo(R - 2, cy + 2);
        arrow.lineTo(cx + 1, cy + 2);
        arrow.lineTo(cx + 4, B - 1);
        arrow.lineTo(cx + 1, B);
        arrow.lineTo(cx - 1, cy + 3);
        arrow.lineTo(L + 2, B - 4);
        arrow.closeSubpath();
        painter.drawPath(arrow);
    } else if (toolId == QLatin1String("move")) {
        line(cx, T + 1, cx, B - 1);
        line(L + 1, cy, R - 1, cy);
        painter.setBrush(Qt::white);
        // A filled diamond reaching 2 px from the centre, with open arrowheads on the four arm
        // ends below.
        const QPoint diamond[] = { { cx, cy - 2 }, { cx + 2, cy }, { cx, cy + 2 }, { cx - 2, cy } };
        painter.drawPolygon(diamond, 4);
        painter.setBrush(Qt::NoBrush);
        line(cx - 2, T + 3, cx, T + 1);
        line(cx + 2, T + 3, cx, T + 1);
        line(cx - 2, B - 3, cx, B - 1);
        line(cx + 2, B - 3, cx, B - 1);
        line(L + 3, cy - 2, L + 1, cy);
        line(L + 3, cy + 2, L + 1, cy);
        line(R - 3, cy - 2, R - 1, cy);
        line(R - 3, cy + 2, R - 1, cy);
    } else if (toolId == QLatin1String("scale")) {
        painter.drawRect(rect.adjusted(2, 2, -2, -2));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRect(L + 1, T + 1, 2, 2));
        painter.drawEllipse(QRect(R - 3, T + 1, 2, 2));
        painter.drawEllipse(QRect(L + 1, B - 3, 2, 2));
        painter.drawEllipse(QRect(R - 3, B - 3, 2, 2));
    } else if (toolId == QLatin1String("rotate")) {
        // Arc angles are in sixteenths of a degree: it starts at 40° and runs 280° anticlockwise,
        // leaving an 80° gap centred on the right, where the arrowhead sits.
        painter.drawArc(rect.adjusted(1, 1, -1, -1), 40 * 16, 280 * 16);
        line(R - 1, cy - 3, R - 1, cy + 1);
        line(R - 4, cy + 1, R - 1, cy + 1);
    } else if (toolId == QLatin1String("draw")) {
        QPainterPath nib;
        nib.moveTo(cx, T);
        nib.lineTo(R - 2, B - 6);
        nib.lineTo(R - 2, B - 2);
        nib.lineTo(L + 2, B - 2);
        nib.lineTo(L + 2, B - 6);
        nib.closeSubpath();
        painter.drawPath(nib);
        line(cx, T + 2, cx, cy + 1);
        line(L + 4, B, R - 4, B);
    } else if (toolId == QLatin1String("note")) {
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 2, 2);
        line(L + 4, T + 5, R - 4, T + 5);
        line(L + 4, cy, R - 4, cy);
    } else if (toolId == QLatin1String("link")) {
        // Two stacked rounded boxes, each about half the glyph's height.
        painter.drawRoundedRect(QRect(L + 1, T + 1, W - 2, H / 2 - 1), 3, 3);
        painter.drawRoundedRect(QRect(L + 1, B - H / 2, W - 2, H / 2 - 1), 3, 3);
    }

    painter.restore();
}
