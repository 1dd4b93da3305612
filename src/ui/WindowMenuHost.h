// SPDX-License-Identifier: MIT
#pragma once

#include "menus/ContextMenuHost.h"

#include <QPointer>

class MainWindow;
class SavingProgressDialog;

// The main window's side of the board's menus: prompts go through the
// PromptProvider with the window as their parent (so they stay in front of
// a window kept on top), the saving progress is a SavingProgressDialog,
// projects open through MainWindow::loadFile and files are imported by the
// board view. Owned by the window, which hands it to the scene's
// ContextMenuManager and takes it back before it goes.
class WindowMenuHost : public ContextMenuHost
{
public:
    // How long the progress stays at its last value after a save that worked.
    static constexpr int ProgressLingerMs = 500;

    explicit WindowMenuHost(MainWindow *window);
    ~WindowMenuHost() override;

    Vesk *core() const override;
    QString askOpenFileName(const QString &caption, const QString &directory, const QString &filter) override;
    QStringList askOpenFileNames(const QString &caption, const QString &directory, const QString &filter) override;
    QString askSaveFileName(
        const QString &caption, const QString &directory, const QString &filter, const QString &defaultSuffix) override;
    QString askExistingDirectory(const QString &caption, const QString &directory) override;
    void showWarning(const QString &title, const QString &text) override;
    void beginSaving(const QString &status) override;
    void setSavingProgress(int percent) override;
    void showSavingMoved(qint64 bytes) override;
    void endSaving(bool succeeded) override;
    void openProject(const QString &path) override;
    void importFiles(const QStringList &files, const QPointF &scenePos) override;
    // Hands the window a Ctrl+J, as the key itself would reach it.
    void toggleHierarchy() override;
    void openSettings() override;
    // The ExportDialog, in front of the board view.
    std::optional<ExportOptions> askExportOptions() override;
    // The view's drawing toolbar shows the colour (and passes it on to the pen).
    void showDrawingColor(const QColor &color) override;

    // The progress of the save under way, or lingering after it; null otherwise.
    SavingProgressDialog *savingProgress() const;

private:
    QPointer<MainWindow> m_window;
    QPointer<SavingProgressDialog> m_progress;
};
