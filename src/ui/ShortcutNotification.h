// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QTimer;

// A short on-canvas confirmation ("Workspace Saved") centred 50 px above the
// parent's bottom edge. It stays 2500 ms from its first paint, then fades out
// over 300 ms and hides.
// A new message at any time shows at full opacity with a fresh period. Mouse
// events pass through to whatever lies beneath.
class ShortcutNotification : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ShowMs = 2500;
    static constexpr int FadeMs = 300;
    static constexpr int BottomGap = 50;

    explicit ShortcutNotification(QWidget *parent = nullptr);

    void showMessage(const QString &message);
    // Re-centres on the parent; call after the parent was resized.
    void updatePosition();

    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fadeOut();

    QLabel *m_label;
    QTimer *m_hideTimer;
    QGraphicsOpacityEffect *m_opacity;
    QPropertyAnimation *m_fade;
    // The hide timer starts again at the first paint after a message.
    bool m_countFromPaint = false;
};
