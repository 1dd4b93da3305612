// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QWidget>

class ModernToolButton;
class QPushButton;
class QSlider;

// The dark floating strip shown over the board in draw mode: colour button,
// stroke width (1-200) and smoothing (50-200) sliders, six exclusive tool
// buttons (pencil, eraser, arrow, straight line, rectangle, ellipse; at most
// one lit, and clicking the lit one un-lights it) and an independent fill
// toggle. It keeps no drawing state anyone reads back: every choice goes out
// through the signals, and its start values (red, 3, 50, pencil, no fill)
// equal the scene's defaults, so construction sends nothing a later
// connection could hear. Fixed height 38; the width follows the layout.
class DrawingToolbar : public QWidget
{
    Q_OBJECT

public:
    explicit DrawingToolbar(QWidget *parent = nullptr);

    QColor currentColor() const;

Q_SIGNALS:
    // The drawing colour, alpha included.
    void colorChanged(const QColor &color);
    void widthChanged(double width);
    void smoothChanged(int smoothness);
    // The user asked to pick a drawing colour; the answer comes back through
    // updateColorIndicator.
    void colorRequested();
    void eraserToggled(bool enabled);
    void arrowToggled(bool enabled);
    // 0 freehand, 1 straight line, 2 rectangle, 3 ellipse.
    void shapeChanged(int shape);
    void fillToggled(bool enabled);

public Q_SLOTS:
    // Shows the colour (opaque) on the colour button and emits colorChanged
    // with it as given, alpha included, even when it is unchanged.
    void updateColorIndicator(const QColor &color);
    // Lights the pencil and switches the other tools off silently, then emits
    // eraserToggled(false), arrowToggled(false), shapeChanged(0) in this order.
    void setPencilMode();
    // Switches the arrow off silently, emits arrowToggled(false), then lights
    // the eraser; when it was not lit, its own handler follows with
    // arrowToggled(false), shapeChanged(0), eraserToggled(true).
    void setEraserMode();
    // The mirror image of setEraserMode for the arrow tool.
    void setArrowMode();
    void adjustBrushSize(int delta);
    void adjustSmoothness(int delta);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setupUi();
    void uncheckOtherTools(ModernToolButton *keep);
    void onPencilClicked();
    void onEraserToggled(bool checked);
    void onArrowToggled(bool checked);
    void onShapeToggled(int shape, ModernToolButton *button, bool checked);

    QColor m_color;
    QSlider *m_widthSlider = nullptr;
    QSlider *m_smoothSlider = nullptr;
    ModernToolButton *m_eraserButton = nullptr;
    ModernToolButton *m_arrowButton = nullptr;
    ModernToolButton *m_rectButton = nullptr;
    ModernToolButton *m_ellipseButton = nullptr;
    ModernToolButton *m_lineButton = nullptr;
    ModernToolButton *m_fillButton = nullptr;
    ModernToolButton *m_pencilButton = nullptr;
    QPushButton *m_colorButton = nullptr;
};
