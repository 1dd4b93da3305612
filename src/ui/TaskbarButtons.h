// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ThumbnailButtonBar.h"

#include <QObject>
#include <QPointer>

class QWidget;

// The window's three buttons outside the window: mouse transparency (id 0),
// always on top (id 1) and settings (id 2). Their tips follow the window's
// flags; the bar itself is whatever ThumbnailButtonBar the window hands in.
//
// Owned by the window (it is the window's child), so deferred work dies with
// the window. Clicks are posted to the event loop (a 0 ms timer): neither a
// change of the window's flags nor the settings dialog (which may restyle the
// window and so make the bar again) runs inside the bar's own click handling.
//
// When the desktop's bar comes (a tray host starts) the buttons are put up
// at once; when it goes they count as no longer shown.
//
// Where the bar stands in for the taskbar entry too (the tray icon), a click
// on it brings the window back as the entry does: shown, no longer
// minimised (a maximised one maximised again), raised and active.
//
// The window wires:
//   toggleMouseTransparencyRequested()      -> its mouse-transparency toggle
//   toggleAlwaysOnTopRequested(bool wasOnTop) -> its always-on-top toggle
//   settingsRequested()                     -> run the settings dialog
//   mouseTransparencyAvailableChanged(bool) -> turn transparency off when the way back is gone
// and calls scheduleSetup() after every change of its flags.
class TaskbarButtons : public QObject
{
    Q_OBJECT

public:
    enum ButtonId { MouseTransparencyButton = 0, AlwaysOnTopButton = 1, SettingsButton = 2 };

    // After a change of the window's flags the desktop needs a moment before
    // the buttons can be put back.
    static constexpr int SetupDelayMs = 500;

    // window gives the flags and becomes the parent. The bar becomes this
    // object's child; it may be null (then no buttons are ever shown).
    TaskbarButtons(QWidget *window, ThumbnailButtonBar *bar);
    ~TaskbarButtons() override;

    ThumbnailButtonBar *bar() const { return m_bar; }

    // Once the keyboard has gone to another window (a click passed through
    // to it), only a shown button can turn mouse transparency off again:
    // true only while the buttons are shown and the desktop still has their
    // bar (a tray host may have ended without a word yet).
    bool canEnableMouseTransparency() const;

    // The buttons as first added, and as they read for these flags.
    static QVector<ThumbnailButtonBar::Button> initialButtons();
    static QVector<ThumbnailButtonBar::Button> currentButtons(Qt::WindowFlags flags);

public Q_SLOTS:
    // Gives back the bar when held, acquires it again, adds the three buttons
    // and brings their tips up to date. Failures are logged and leave no buttons.
    void setup();
    // Rewrites the three tips from the window's flags; nothing without a bar.
    void update();
    // setup() after SetupDelayMs; every call starts its own wait.
    void scheduleSetup();
    // Shows the window, out of minimised, raised and active, with a dialog
    // that waits for an answer in front of it.
    void restoreWindow();

Q_SIGNALS:
    void toggleMouseTransparencyRequested();
    // wasOnTop: whether the window was on top when the button was clicked.
    void toggleAlwaysOnTopRequested(bool wasOnTop);
    void settingsRequested();
    void mouseTransparencyAvailableChanged(bool available);

private:
    void onButtonClicked(int id);
    void onAvailabilityChanged();
    void setButtonsShown(bool shown);
    void logFailure(ThumbnailButtonBar::SetupStep step, int code) const;

    QPointer<QWidget> m_window;
    ThumbnailButtonBar *m_bar;
    bool m_held = false;
    bool m_buttonsShown = false;
};
