// SPDX-License-Identifier: MIT
#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>

class Vesk;

// What the board's menus need of the window that shows the board, and cannot
// reach from the board itself: the user's answers to file prompts, the
// saving progress, warnings, the application core, and the window's own
// commands (opening a project, importing files into the view). The window
// implements it and hands it to the scene's ContextMenuManager; tests
// implement it with fakes.
//
// An entry whose command lives here is shown only while the manager has a
// host: a menu never offers what nobody would carry out. A new window-level
// entry adds its command here (and to the window's host) and shows itself
// under the same rule.
//
// Every call runs on the GUI thread and returns once its work and its
// dialogs are done; a prompt may run a nested event loop.
class ContextMenuHost
{
public:
    virtual ~ContextMenuHost() = default;

    // The application core that creates, opens and saves projects; null when
    // the window has none.
    virtual Vesk *core() const = 0;

    // File and folder prompts. Each gives an empty string or list when the
    // user cancelled. An empty directory starts wherever the prompt chooses.
    virtual QString askOpenFileName(const QString &caption, const QString &directory, const QString &filter) = 0;
    virtual QStringList askOpenFileNames(const QString &caption, const QString &directory, const QString &filter) = 0;
    // defaultSuffix, without the dot, completes a typed name without one
    // before the prompt checks whether it replaces an existing file.
    virtual QString askSaveFileName(
        const QString &caption, const QString &directory, const QString &filter, const QString &defaultSuffix)
        = 0;
    virtual QString askExistingDirectory(const QString &caption, const QString &directory) = 0;
    // A message the user must see and acknowledge.
    virtual void showWarning(const QString &title, const QString &text) = 0;

    // The progress of one save, shown from begin to end. The progress and
    // status calls let queued work of the GUI thread run (so the progress
    // paints), which may change the board meanwhile.
    virtual void beginSaving(const QString &status) = 0;
    virtual void setSavingProgress(int percent) = 0;
    // Ends the progress: after a success it stays a moment at its last value,
    // after a failure it goes at once.
    virtual void endSaving(bool succeeded) = 0;

    // Opens a project file or folder into the board, asking first about
    // unsaved changes; the window reports the outcome.
    virtual void openProject(const QString &path) = 0;
    // Imports local files as one undoable step, laid out around a scene point.
    virtual void importFiles(const QStringList &files, const QPointF &scenePos) = 0;
    // Runs the settings dialog; returns once it is closed.
    virtual void openSettings() = 0;
};
