// SPDX-License-Identifier: MIT
#include "ui/ScrollingRoom.h"

#include <QScrollBar>

#include <algorithm>

ScrollingRoom::ScrollingRoom(QWidget *contents, QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(contents);
    // The dialog's own background shows through.
    viewport()->setAutoFillBackground(false);
    contents->setAutoFillBackground(false);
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
