// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

// A list of shortcut lines in the parent's bottom-left corner (10 px from the
// left and bottom edges), drawn as shadowed white text without a background.
// It stays 6000 ms, then fades out over 500 ms and hides; a new list at any
// time shows at full opacity with a fresh period. Mouse events pass through.
class ShortcutHelper : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ShowMs = 6000;
    static constexpr int FadeMs = 500;
    static constexpr int Margin = 10;
    static constexpr int LineGap = 2;

    explicit ShortcutHelper(QWidget *parent = nullptr);

    // Width: the widest line + 20; height: 10 + (font height + 2) per line.
    void showShortcuts(const QStringList &shortcuts);
    // Re-places the list in the parent's bottom-left corner.
    void updatePosition();

    QStringList shortcuts() const;
    QFont lineFont() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fadeOut();

    QStringList m_lines;
    QTimer *m_hideTimer;
    QGraphicsOpacityEffect *m_opacity;
    QPropertyAnimation *m_fade;
    QFont m_font;
};
