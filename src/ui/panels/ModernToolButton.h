// SPDX-License-Identifier: MIT
#pragma once

#include <QPushButton>

// The drawing toolbar's small checkable 26 x 26 button with a white line
// glyph painted over the style sheet's background. Lit buttons are violet.
class ModernToolButton : public QPushButton
{
public:
    enum Kind {
        Pencil = 0,
        Eraser = 1,
        Arrow = 2,
        Rectangle = 3,
        Ellipse = 4,
        StraightLine = 5,
        Fill = 6,
    };

    explicit ModernToolButton(int kind, QWidget *parent = nullptr);

    int kind() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_kind;
};
