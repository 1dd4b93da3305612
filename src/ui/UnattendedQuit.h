// SPDX-License-Identifier: MIT
#pragma once

#include "project/TerminationQuit.h"

class MainWindow;

// Closes the main window as a quit that nobody is there to attend (the
// system asked the program to end): the question about unsaved changes gets
// the given answer, without a dialog; any other question gets Cancel, a file
// prompt no file, and warnings and information go to the log. The prompts in
// force before are put back afterwards.
//
// GUI thread only.
class UnattendedQuit
{
public:
    // True when the window closed; false when it stays (a save that failed
    // keeps it, as it keeps the window of a quit).
    static bool close(MainWindow &window, TerminationQuit::Answer answer);
};
