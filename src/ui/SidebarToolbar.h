// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QEnterEvent;
class QLabel;
class QPainter;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class QVBoxLayout;

// The vertical tool strip at the left edge of the board view: seven painted
// tools ("select", "move", "scale", "rotate", "draw", "note", "link"). It only
// reports the clicked tool through toolSelected; the view acts on it.
//
// The strip slides: slideFactor runs from 1 (shown) to 0 (off the left edge)
// and the owner positions the strip from it on every slideFactorChanged. Two
// seconds after construction it collapses unless the pointer is over it; once
// the pointer has entered and left, it collapses 1000 ms after leaving. The
// owner expands it again with setCollapsed(false).
//
// A label naming the hovered tool is shown beside the strip. It is a child of
// the strip's parent so that it is not clipped by the strip's 32 px width.
class SidebarToolbar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double slideFactor READ slideFactor WRITE setSlideFactor NOTIFY slideFactorChanged)

public:
    static constexpr int StripWidth = 32;
    static constexpr int ButtonSize = 24;
    static constexpr int CollapseDelayMs = 1000;
    static constexpr int InitialCheckMs = 2000;
    static constexpr int SlideMs = 400;

    explicit SidebarToolbar(QWidget *parent = nullptr);
    ~SidebarToolbar() override;

    // Highlights a tool without emitting anything; the same id again is a no-op.
    void setActiveTool(const QString &toolId);
    QString activeTool() const;

    // Animates slideFactor to 0 (collapse) or 1 (expand) over 400 ms; asking
    // for the current state does nothing. A new request replaces a slide that
    // is still running, starting from where that one had got to.
    void setCollapsed(bool collapsed);
    bool isCollapsed() const;

    double slideFactor() const;
    void setSlideFactor(double factor);

    // Appends one tool button with its id (also the button's object name) and
    // its label (tool tip and hover label).
    void addToolButton(const QString &toolId, const QString &label);
    // Shows the hover label beside the button; nothing while collapsed.
    void showToolLabel(QPushButton *button, const QString &label);

    // The strip's whole look, drawn with the painter in the strip's own
    // coordinates: the pill, the accent line, the highlight and the glyphs.
    // The strip shows it from a picture made once per look.
    void paintStrip(QPainter &painter) const;

Q_SIGNALS:
    // A tool button was clicked; the tool is already the active one.
    void toolSelected(const QString &toolId);
    void slideFactorChanged(double factor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct ToolEntry
    {
        QPushButton *button;
        QString label;
        QString id;
    };

    void setupUi();
    void checkPointerAfterStart();
    bool pointerInside() const;
    void drawToolIcon(QPainter &painter, const QString &toolId, const QRect &rect, bool active) const;

    QVBoxLayout *m_layout = nullptr;
    QTimer *m_collapseTimer = nullptr;
    QPointer<QLabel> m_hoverLabel;
    bool m_collapsed = false;
    // Shown from the start.
    double m_slideFactor = 1.0;
    QString m_activeTool = QStringLiteral("select");
    QList<ToolEntry> m_tools;
    QPointer<QPropertyAnimation> m_slide;
    // paintStrip's picture, with the active tool and the button places it was
    // made for (and its size and pixel ratio).
    QPixmap m_look;
    QString m_lookTool;
    QList<QRect> m_lookButtons;
};
