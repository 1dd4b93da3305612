// SPDX-License-Identifier: MIT
#include "ui/ScrollingRoom.h"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

ScrollingRoom::ScrollingRoom(QWidget *contents, QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(contents);
    // The dialog's own background shows through, under a slim bar of the
    // dark dialogs' look.
    viewport()->setAutoFillBackground(false);
    contents->setAutoFillBackground(false);
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; border: none; }"
                       "QScrollBar::handle:vertical { background: #555; border-radius: 4px; min-height: 20px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"));
}

QSize ScrollingRoom::sizeHint() const
{
    // All of the fields where the screen has room (the area's own hint stops
    // at a few dozen lines of text).
    const int frame = 2 * frameWidth();
    return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
}

QSize ScrollingRoom::minimumSizeHint() const
{
    // As wide as the fields need beside the scroll bar; as short as the
    // scroll bar allows.
    QSize least = QScrollArea::minimumSizeHint();
    if (widget()) {
        const int beside = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
        least.setWidth(std::max(least.width(), widget()->minimumSizeHint().width() + beside));
    }
    return least;
}

bool ScrollingRoom::eventFilter(QObject *watched, QEvent *event)
{
    // After the fields have laid themselves out anew.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &ScrollingRoom::growForFields);
    return QScrollArea::eventFilter(watched, event);
}

void ScrollingRoom::growForFields()
{
    QWidget *fields = widget();
    QWidget *dialog = window();
    if (!fields || !dialog->isVisible() || dialog->isMaximized() || dialog->isFullScreen())
        return;
    const int width = viewport()->width();
    const int needed = fields->hasHeightForWidth() ? fields->heightForWidth(width) : fields->sizeHint().height();
    const int shortfall = needed - viewport()->height();
    // A dialog larger than the screen's free area is brought back within it
    // (and the fields scroll) by whoever keeps dialogs on the screen.
    if (shortfall > 0)
        dialog->resize(dialog->width(), dialog->height() + shortfall);
}
