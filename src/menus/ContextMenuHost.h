// SPDX-License-Identifier: MIT
#pragma once

#include "menus/ExportOptions.h"

#include <QColor>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>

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
    // The bytes the save has moved so far, told now and then while it
    // waits for its files; shown without running the event loop.
    virtual void showSavingMoved(qint64 bytes) { Q_UNUSED(bytes); }
    // Ends the progress: after a success it stays a moment at its last value,
    // after a failure it goes at once.
    virtual void endSaving(bool succeeded) = 0;

    // Opens a project file or folder into the board, asking first about
    // unsaved changes; the window reports the outcome.
    virtual void openProject(const QString &path) = 0;
    // Imports local files as one undoable step, laid out around a scene point.
    virtual void importFiles(const QStringList &files, const QPointF &scenePos) = 0;
    // Shows the window's hierarchy panel, filled from the board, or hides it
    // when it is shown (as Ctrl+J in the window does).
    virtual void toggleHierarchy() = 0;
    // Runs the settings dialog; returns once it is closed. A host without
    // the dialog does nothing.
    virtual void openSettings() { }

    // Asks how exported images are to be named and encoded (the export
    // options dialog); nothing when the user cancelled. A host without the
    // dialog answers as a user who cancels.
    virtual std::optional<ExportOptions> askExportOptions() { return std::nullopt; }
    // Shows a colour picked on the board (a palette swatch) as the drawing
    // colour of the window's drawing tools; the scene's pen takes it anyway.
    virtual void showDrawingColor(const QColor &color) { Q_UNUSED(color); }
};
