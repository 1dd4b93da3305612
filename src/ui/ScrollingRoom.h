// SPDX-License-Identifier: MIT
#pragma once

#include <QScrollArea>

// The room a dialog gives its fields when the screen may be too short for
// them (a small screen, a large scale): the fields keep the width they need
// and the height they ask for where there is room, and scroll up and down
// where there is not, so that none is squeezed and the buttons outside stay
// in sight. Fields that grow while the dialog is open (a message shown
// under one) grow the dialog, as far as the screen lets it.
class ScrollingRoom : public QScrollArea
{
    Q_OBJECT

public:
    explicit ScrollingRoom(QWidget *contents, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Grows the window by what the fields need past the room shown.
    void growForFields();
};
