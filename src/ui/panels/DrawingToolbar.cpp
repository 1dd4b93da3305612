// SPDX-License-Identifier: MIT
#include "ui/panels/DrawingToolbar.h"

#include "items/ItemTypes.h"
#include "ui/TimedToolTipFilter.h"
#include "ui/panels/ModernToolButton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

namespace {

// Shared by the Size and Smoothing labels.
const char *const LabelStyle = "color: rgba(255,255,255,0.7); font-size: 11px; font-weight: bold;";
// The handle is 14 pixels tall on a 4-pixel groove; the -5px vertical margin, (14 - 4) / 2,
// centres it on the groove.
const char *const SliderStyle = "QSlider::groove:horizontal { background: #333; height: 4px; border-radius: 2px; }"
                                "QSlider::handle:horizontal { background: #6200ee; width: 14px; height: 14px; margin: "
                                "-5px 0; border-radius: 7px; }";

} // namespace

DrawingToolbar::DrawingToolbar(QWidget *parent)
    : QWidget(parent)
    , m_color(Qt::red)
{
    // setupUi emits colorChanged through updateColorIndicator, but inside the constructor no
    // connection can exist yet, so no one hears it.
    setupUi();
    // Only the rounded rectangle painted in paintEvent shows; the corners outside it stay
    // see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(38);
}

QColor DrawingToolbar::currentColor() const { return m_color; }

void DrawingToolbar::setupUi()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(8);

    m_colorButton = new QPushButton(this);
    m_colorButton->setFixedSize(22, 22);
    m_colorButton->setToolTip(QStringLiteral("Pick Color"));
    // m_color is already red from the initialiser; this call only styles the button.
    updateColorIndicator(m_color);
    // A click only asks for a colour; the toolbar's colour changes when updateColorIndicator is
    // called with the answer.
    connect(m_colorButton, &QPushButton::clicked, this, &DrawingToolbar::colorRequested);
    TimedToolTipFilter::install(m_colorButton);
    layout->addWidget(m_colorButton);

    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setStyleSheet(QStringLiteral("background-color: rgba(255,255,255,0.1); width: 1px;"));
    layout->addWidget(separator);

    auto *sizeLabel = new QLabel(QStringLiteral("Size"), this);
    sizeLabel->setStyleSheet(QString::fromLatin1(LabelStyle));
    layout->addWidget(sizeLabel);

    m_widthSlider = new QSlider(Qt::Horizontal, this);
    m_widthSlider->setRange(1, 200);
    m_widthSlider->setValue(3);
    m_widthSlider->setFixedWidth(75);
    m_widthSlider->setToolTip(QStringLiteral("Stroke Width"));
    m_widthSlider->setStyleSheet(QString::fromLatin1(SliderStyle));
    // The int slider value is sent on as a double width, e.g. 3 becomes 3.0.
    connect(m_widthSlider, &QSlider::valueChanged, this,
        [this](int value) { Q_EMIT widthChanged(static_cast<double>(value)); });
    TimedToolTipFilter::install(m_widthSlider);
    layout->addWidget(m_widthSlider);

    auto *smoothLabel = new QLabel(QStringLiteral("Smoothing:"), this);
    smoothLabel->setStyleSheet(QString::fromLatin1(LabelStyle));
    layout->addWidget(smoothLabel);

    m_smoothSlider = new QSlider(Qt::Horizontal, this);
    m_smoothSlider->setRange(50, 200);
    // Smoothing starts at its minimum of 50.
    m_smoothSlider->setValue(50);
    m_smoothSlider->setFixedWidth(75);
    m_smoothSlider->setToolTip(QStringLiteral("Line Smoothing"));
    m_smoothSlider->setStyleSheet(QString::fromLatin1(SliderStyle));
    connect(m_smoothSlider, &QSlider::valueChanged, this, &DrawingToolbar::smoothChanged);
    TimedToolTipFilter::install(m_smoothSlider);
    layout->addWidget(m_smoothSlider);

    m_pencilButton = new ModernToolButton(ModernToolButton::Pencil, this);
    m_pencilButton->setToolTip(QStringLiteral("Pencil Tool (D)"));
    // The pencil is lit before any handler below is connected, so this sends nothing.
    m_pencilButton->setChecked(true);
    m_eraserButton = new ModernToolButton(ModernToolButton::Eraser, this);
    m_eraserButton->setToolTip(QStringLiteral("Eraser Tool (E)"));
    m_arrowButton = new ModernToolButton(ModernToolButton::Arrow, this);
    m_arrowButton->setToolTip(QStringLiteral("Arrow Tool (A)"));
    m_lineButton = new ModernToolButton(ModernToolButton::StraightLine, this);
    m_lineButton->setToolTip(QStringLiteral("Straight Line (Hold Shift to Snap)"));
    m_rectButton = new ModernToolButton(ModernToolButton::Rectangle, this);
    m_rectButton->setToolTip(QStringLiteral("Rectangle Tool"));
    m_ellipseButton = new ModernToolButton(ModernToolButton::Ellipse, this);
    m_ellipseButton->setToolTip(QStringLiteral("Ellipse Tool"));
    m_fillButton = new ModernToolButton(ModernToolButton::Fill, this);
    m_fillButton->setToolTip(QStringLiteral("Toggle Fill (Rectangle/Ellipse)"));
    // The fill toggle has its own style, green while checked, to set it apart from the exclusive
    // tools.
    m_fillButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: transparent; border-radius: 4px; "
                       "border: 1px solid rgba(255,255,255,0.1); }"
                       "QPushButton:hover { background-color: rgba(255,255,255,0.1); }"
                       "QPushButton:checked { background-color: #4CAF50; border: 1px solid white; }"));

    // The pencil follows clicked, not toggled, so a click on the lit pencil still means freehand,
    // and a setChecked from code reaches no handler.
    connect(m_pencilButton, &QPushButton::clicked, this, &DrawingToolbar::onPencilClicked);
    // Eraser and arrow follow toggled, so a setChecked from code (setEraserMode, setArrowMode)
    // runs their handlers too.
    connect(m_eraserButton, &QPushButton::toggled, this, &DrawingToolbar::onEraserToggled);
    connect(m_arrowButton, &QPushButton::toggled, this, &DrawingToolbar::onArrowToggled);
    connect(m_lineButton, &QPushButton::toggled, this,
        [this](bool checked) { onShapeToggled(StrokeShape::Line, m_lineButton, checked); });
    connect(m_rectButton, &QPushButton::toggled, this,
        [this](bool checked) { onShapeToggled(StrokeShape::Rectangle, m_rectButton, checked); });
    connect(m_ellipseButton, &QPushButton::toggled, this,
        [this](bool checked) { onShapeToggled(StrokeShape::Ellipse, m_ellipseButton, checked); });
    // Fill goes straight out and is not in the exclusive set: uncheckOtherTools never touches it.
    connect(m_fillButton, &QPushButton::toggled, this, &DrawingToolbar::fillToggled);

    for (ModernToolButton *button :
        { m_pencilButton, m_eraserButton, m_arrowButton, m_lineButton, m_rectButton, m_ellipseButton, m_fillButton }) {
        layout->addWidget(button);
        TimedToolTipFilter::install(button);
    }

    // A click on the strip leaves the keyboard with the board: Space must
    // fit the view rather than press the last tool again, and the arrow keys
    // must not stay with a slider.
    const QList<QWidget *> children = findChildren<QWidget *>(QString(), Qt::FindChildrenRecursively);
    for (QWidget *child : children)
        child->setFocusPolicy(Qt::NoFocus);
}

void DrawingToolbar::updateColorIndicator(const QColor &color)
{
    m_color = color;
    // HexRgb gives #rrggbb without alpha, so the button shows the colour opaque while colorChanged
    // carries it with its alpha.
    if (m_colorButton) {
        m_colorButton->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border-radius: 11px; "
                                                    "border: 2px solid rgba(255,255,255,0.2); }"
                                                    "QPushButton:hover { border: 2px solid white; }")
                                         .arg(color.name(QColor::HexRgb)));
    }
    Q_EMIT colorChanged(color);
}

void DrawingToolbar::setPencilMode()
{
    // setChecked does not emit clicked, so the pencil's handler is called by hand to switch the
    // others off and send its signals.
    m_pencilButton->setChecked(true);
    onPencilClicked();
}

void DrawingToolbar::setEraserMode()
{
    {
        // Blocked so the arrow's handler does not run; arrowToggled(false) is then sent exactly
        // once, even when the arrow was not lit and setChecked changed nothing.
        const QSignalBlocker quiet(m_arrowButton);
        m_arrowButton->setChecked(false);
    }
    Q_EMIT arrowToggled(false);
    // When the eraser is already lit this changes nothing and emits nothing, so only
    // arrowToggled(false) goes out.
    m_eraserButton->setChecked(true);
}

void DrawingToolbar::setArrowMode()
{
    {
        const QSignalBlocker quiet(m_eraserButton);
        m_eraserButton->setChecked(false);
    }
    Q_EMIT eraserToggled(false);
    m_arrowButton->setChecked(true);
}

// QSlider keeps the value in its range, e.g. 198 + 5 becomes 200, and an unchanged value sends no
// widthChanged.
void DrawingToolbar::adjustBrushSize(int delta) { m_widthSlider->setValue(m_widthSlider->value() + delta); }

void DrawingToolbar::adjustSmoothness(int delta) { m_smoothSlider->setValue(m_smoothSlider->value() + delta); }

void DrawingToolbar::uncheckOtherTools(ModernToolButton *keep)
{
    // The fill toggle is left out: it may stay lit with any tool.
    for (ModernToolButton *button :
        { m_pencilButton, m_eraserButton, m_arrowButton, m_lineButton, m_rectButton, m_ellipseButton }) {
        if (button == keep || !button->isChecked())
            continue;
        // Blocked so the button's own handler does not send its off signal; each caller sends the
        // signals it needs.
        const QSignalBlocker quiet(button);
        button->setChecked(false);
    }
}

void DrawingToolbar::onPencilClicked()
{
    // Whatever the pencil's new lit state, a click on it means plain freehand.
    uncheckOtherTools(m_pencilButton);
    // Eraser and arrow off first, then the shape, so listeners end in plain freehand drawing.
    Q_EMIT eraserToggled(false);
    Q_EMIT arrowToggled(false);
    Q_EMIT shapeChanged(StrokeShape::Freehand);
}

void DrawingToolbar::onEraserToggled(bool checked)
{
    // Un-lighting the eraser sends only eraserToggled(false); the shape is left as it was.
    if (!checked) {
        Q_EMIT eraserToggled(false);
        return;
    }
    // The other tools go off silently, arrow off and freehand follow, and eraserToggled(true)
    // comes last so it lands on freehand.
    uncheckOtherTools(m_eraserButton);
    Q_EMIT arrowToggled(false);
    Q_EMIT shapeChanged(StrokeShape::Freehand);
    Q_EMIT eraserToggled(true);
}

void DrawingToolbar::onArrowToggled(bool checked)
{
    if (!checked) {
        Q_EMIT arrowToggled(false);
        return;
    }
    // Same order as the eraser: the others off silently, eraser off, freehand, then
    // arrowToggled(true) last.
    uncheckOtherTools(m_arrowButton);
    Q_EMIT eraserToggled(false);
    Q_EMIT shapeChanged(StrokeShape::Freehand);
    Q_EMIT arrowToggled(true);
}

void DrawingToolbar::onShapeToggled(int shape, ModernToolButton *button, bool checked)
{
    // Un-lighting a shape sends nothing: the scene goes on drawing that shape.
    if (!checked)
        return;
    // Eraser and arrow are switched off before the new shape is sent.
    uncheckOtherTools(button);
    Q_EMIT eraserToggled(false);
    Q_EMIT arrowToggled(false);
    Q_EMIT shapeChanged(shape);
}

void DrawingToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A dark fill at alpha 220 with a faint white edge; corners of radius 10 leave the translucent
    // widget's corners clear.
    painter.setBrush(QColor(25, 25, 25, 220));
    painter.setPen(QPen(QColor(255, 255, 255, 30), 1, Qt::SolidLine));
    painter.drawRoundedRect(rect(), 10, 10);
}
