// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QSlider;

// The board's own colour chooser: a rounded 280 x 500 panel floating over
// the board view (a child widget, not a window). A saturation/value field
// with a preview swatch, a hue strip, a hexadecimal field (#AARRGGBB), an
// opacity slider, 24 fixed swatches, Cancel and Apply.
//
// It knows nothing of what the colour is for: every change of the colour
// being edited is announced (colorChanged) and Apply announces the choice
// (colorSelected) and hides the panel; Cancel only hides it. Every colour
// carries an alpha: picks in the field and the strip and the swatches take
// it from the opacity slider.
//
// The field and the strip show the colour's own hue. A pick in the field or
// the strip keeps its hue also at zero saturation; a grey from a swatch, the
// hexadecimal field or the caller has none, and shows hue 0 (red).
//
// Presses anywhere on the panel are its own and never reach the board
// beneath. The object name is "ModernColorPicker": an edited note keeps its
// edit mode and its selection while the focus is inside the panel.
class ModernColorPicker : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PickerWidth = 280;
    static constexpr int PickerHeight = 500;

    explicit ModernColorPicker(QWidget *parent = nullptr);

    // The one way the colour changes: an invalid colour is ignored; otherwise
    // the slider and the hexadecimal field follow and colorChanged is
    // emitted, also when the colour is unchanged.
    void setColor(const QColor &color);
    QColor color() const { return m_currentColor; }
    // The hue the field shows, 0 to 1: the colour's own, 0 when it has none.
    float hue() const;

    // The colour that a point of the field or the strip stands for, with the
    // slider's alpha; the current colour for any other point.
    QColor colorAtPosition(const QPoint &pos) const;

    QRect svRect() const { return m_svRect; }
    QRect hueRect() const { return m_hueRect; }

Q_SIGNALS:
    void colorChanged(const QColor &color);
    void colorSelected(const QColor &color);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setupUi();
    void createSwatches();
    void applyTheme();
    void onHexEdited();

    QColor m_currentColor;
    QLineEdit *m_hexEdit = nullptr;
    QSlider *m_alphaSlider = nullptr;
    QList<QPushButton *> m_swatches;
    QRect m_svRect;
    QRect m_hueRect;
};
