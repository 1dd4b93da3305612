// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QScreen;

// Keeps every dialog of the program within the free area of its screen (the
// screen less what panels reserve): as it shows, and again whenever that
// area changes while it is open (a monitor unplugged, a resolution or a
// panel changed), and whenever it grows while open. A dialog larger than the
// area's centred share is made smaller, never larger, and kept within that
// share, as the main window is, so that a tray in a corner stays in sight;
// one that lies partly off the area is moved onto it.
//
// GUI thread only.
class DialogScreenKeeper : public QObject
{
    Q_OBJECT

public:
    // Starts keeping the dialogs of the running application; once, later
    // calls do nothing. Needs the application object.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit DialogScreenKeeper(QObject *parent);
    void watchScreen(QScreen *screen);
    void keepDialogsOn(QScreen *screen);
};
