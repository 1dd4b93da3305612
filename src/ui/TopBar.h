// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QLabel;
class WindowButton;

// The frameless window's title strip: 34 px high, the program's logo tinted
// dark grey at its left, and the settings, share, pin, minimize, maximize and
// close buttons at its right. It only reports: every click becomes a signal
// and a left drag on its free area becomes dragRequested with the movement
// since the last report; the window acts on them.
//
// The settings and share buttons are shown only while something listens to
// their signal, so the bar never offers a command that does nothing; the bar
// looks again whenever it is shown (a listener that was destroyed tells it
// nothing).
class TopBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Height = 34;
    static constexpr int LogoSize = 20;

    explicit TopBar(QWidget *parent = nullptr);

    // The pin button's state; emits nothing.
    void setPinned(bool pinned);
    bool isPinned() const { return m_pinned; }

    WindowButton *button(int kind) const;

    // The width that shows the logo and every window button, optional ones
    // included, whole.
    int widthForAllButtons() const;

    // The logo tinted #303030 with the logo's own alpha, scaled to fit
    // LogoSize; null when the file does not load.
    static QPixmap tintedLogo(const QString &path);
    // "<program folder>/res/logo.ico", else "src/res/logo.ico" in the working folder.
    static QString logoPath();

Q_SIGNALS:
    void closeRequested();
    void minimizeRequested();
    void maximizeRequested();
    void pinToggled(bool pinned);
    void dragRequested(const QPoint &delta);
    void settingsRequested();
    void shareRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    void togglePin();
    void updateOptionalButtons();

    WindowButton *m_closeButton = nullptr;
    WindowButton *m_maximizeButton = nullptr;
    WindowButton *m_minimizeButton = nullptr;
    WindowButton *m_pinButton = nullptr;
    WindowButton *m_settingsButton = nullptr;
    WindowButton *m_shareButton = nullptr;
    QLabel *m_logoLabel = nullptr;
    QPoint m_dragPosition;
    bool m_pinned = false;
};
