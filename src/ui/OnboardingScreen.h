// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The empty-board overlay: a dashed square with a picture glyph, the line
// "Drag and drop images here / or", the Browse and Recent buttons and a Help
// link. It lies over the whole viewport yet never takes the canvas's input:
// every mouse event outside its buttons is refused, so presses, drags, wheel
// steps and drops reach the viewport beneath. Browse and Recent only turn into
// the two request signals; Help opens "help.html" (next to the program, else
// in the working folder) with the desktop's handler.
class OnboardingScreen : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingScreen(QWidget *parent = nullptr);

    // 0 dark, 1 light, 2 glass; any other value is dark. Browse and Recent
    // look the same in every theme.
    void setTheme(int theme);
    int theme() const;

Q_SIGNALS:
    void browseRequested();
    void recentRequested();

public:
    // The drop square's side, and the least it shrinks to on a short board.
    static constexpr int IconSide = 120;
    static constexpr int MinimumIconSide = 48;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyThemeStyles();
    static void openHelp();

    QPushButton *m_browseButton;
    QPushButton *m_recentButton;
    QPushButton *m_helpButton;
    QLabel *m_iconLabel;
    QLabel *m_textLabel;
    int m_theme = 0;
};
