// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The application-wide style sheets of the three looks, for tool tips and
// menus: the dark sheet or the light one, and in glass mode the glass
// addition after it (so glass menus are dark and translucent even over the
// light sheet), and the main window's own sheet in glass mode. A menu
// taller than its screen scrolls, rather than running into columns that may
// be wider than the screen.
class ApplicationStyleSheets
{
public:
    static QString dark();
    static QString light();
    static QString glassAddition();
    // The whole application sheet of a look; never grows when applied again.
    static QString compose(bool dark, bool glass);
    // The window's own sheet in glass mode. It names the window's class, so
    // that it reaches no child: the message boxes and dialogs the window
    // parents keep their own backgrounds.
    static QString glassWindow();
};
