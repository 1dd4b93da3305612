// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The program's help page, "help.html": next to the program, else in the
// working folder. Both the onboarding screen's Help and the settings
// dialog's Help open it with the desktop's handler for local files.
class HelpPage
{
public:
    // The absolute path of the page: the one next to the program when it
    // exists, else "help.html" in the current working folder (whether or not
    // it exists there). Absolute, so that the desktop's handler gets a whole
    // file address: a relative "file:help.html" is not something every
    // handler resolves.
    static QString path();
    // Hands the page's file address to the desktop. A missing page shows no
    // message of ours.
    static void open();
};
