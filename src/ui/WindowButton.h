// SPDX-License-Identifier: MIT
#pragma once

#include <QPushButton>

// One of the top bar's square window buttons. It paints its own line glyph
// (no icon files) on a fixed grid around its centre: grey at rest, white with
// a faint background while hovered, and on a red background for the close
// button. The pin glyph is drawn turned and filled while the button is active.
// Its tool tip is shown by the timed tool-tip filter.
class WindowButton : public QPushButton
{
public:
    enum Kind {
        Settings = 0,
        Share = 1,
        Pin = 2,
        Minimize = 3,
        Maximize = 4,
        Close = 5,
    };

    static constexpr int Size = 34;

    WindowButton(int kind, QWidget *parent = nullptr);

    int kind() const { return m_kind; }
    // Only the pin glyph shows it.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // Paints the button as it looks with or without the pointer over it.
    void paintGlyph(QPainter &painter, bool hovered) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_kind;
    bool m_active = false;
};
