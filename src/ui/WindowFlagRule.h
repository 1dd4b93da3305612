// SPDX-License-Identifier: MIT
#pragma once

#include <Qt>

class QWidget;

// What the main window's flags and translucency should be. The window is
// always frameless without a drop shadow; it stays on top whenever it is in
// glass mode or pinned, and is translucent exactly in glass mode. Every other
// flag (mouse transparency among them) is kept as it is.
class WindowFlagRule
{
public:
    struct Outcome
    {
        Qt::WindowFlags flags;
        bool translucent = false;
        // Whether flags or translucency differ from what the window has now.
        bool changed = false;
    };

    static Outcome evaluate(Qt::WindowFlags current, bool currentTranslucent, bool glass, bool pinned);

    // Brings the window in line with the rule. When anything changes the
    // window gets its new flags and translucency and, when it was visible, is
    // shown again (a change of flags hides a window; one not yet shown stays
    // hidden); either way it keeps a one-pixel margin on
    // every side for its painted border and is repainted. Returns whether
    // anything changed, which is when the window's taskbar buttons must be
    // put back (TaskbarButtons::scheduleSetup).
    static bool apply(QWidget *window, bool glass, bool pinned);
};
