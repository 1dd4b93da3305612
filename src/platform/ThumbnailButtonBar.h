// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

// A small bar of buttons that the desktop shows for the program outside its
// window (on Windows the taskbar thumbnail toolbar; elsewhere for example a
// tray icon's menu). It is driven in the order create, initialize,
// addButtons, then any number of updateButtons, and release; release may be
// followed by a new create. Every step answers 0 on success and a negative
// code of the implementation otherwise, which callers log as it is.
//
// The buttons stay reachable while the window itself ignores the mouse and
// the keyboard, which makes the bar the way back from mouse transparency.
class ThumbnailButtonBar : public QObject
{
    Q_OBJECT

public:
    static constexpr int Ok = 0;

    // Stock pictures, as the desktop offers them.
    enum class StockIcon { Shield, Information, Application };

    struct Button
    {
        int id = 0;
        StockIcon icon = StockIcon::Application;
        QString tip;
        bool enabled = true;

        bool operator==(const Button &other) const
        {
            return id == other.id && icon == other.icon && tip == other.tip && enabled == other.enabled;
        }
    };

    explicit ThumbnailButtonBar(QObject *parent = nullptr);
    ~ThumbnailButtonBar() override;

    // Acquires the desktop's bar. On failure there is nothing to release.
    virtual int create() = 0;
    // Prepares the acquired bar for buttons. On failure the bar stays acquired.
    virtual int initialize() = 0;
    // Shows the buttons, in the given order, with their icons and tips.
    virtual int addButtons(const QVector<Button> &buttons) = 0;
    // Rewrites the tips and enabled states of the buttons with these ids;
    // icons are left as they were added.
    virtual int updateButtons(const QVector<Button> &buttons) = 0;
    // Removes the buttons and gives the bar back. Harmless when nothing is held.
    virtual void release() = 0;

    // Whether the desktop can show the bar at this moment (a tray bar: whether
    // a system tray is there now). A bar the desktop always has answers true.
    virtual bool isAvailable() const { return true; }

    // The steps whose failure the caller logs.
    enum class SetupStep { Create, Initialize, AddButtons };
    // What a failed step did, for the log. By default it names the desktop
    // calls of the Windows taskbar's thumbnail toolbar ("CoCreateInstance
    // failed: -5"); a bar built on something else says what it did instead.
    virtual QString failureText(SetupStep step, int code) const;

Q_SIGNALS:
    // The user clicked the button with this id.
    void buttonClicked(int id);
    // The user activated the program's entry itself (a click on the tray
    // icon), as a click on a taskbar entry does: the window is wanted back.
    // A desktop that brings the window back by itself never emits it.
    void activated();
    // The desktop's bar came or went (a tray host started or ended): ask
    // isAvailable which. Buttons shown before the bar went are gone with it.
    void availabilityChanged();
};
