// SPDX-License-Identifier: MIT
#include "ui/WindowMenuHost.h"

#include "canvas/CanvasView.h"
#include "ui/MainWindow.h"
#include "ui/PromptProvider.h"
#include "ui/panels/DrawingToolbar.h"
#include "ui/panels/ExportDialog.h"
#include "ui/panels/SavingProgressDialog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

WindowMenuHost::WindowMenuHost(MainWindow *window)
    : m_window(window)
{
}

// m_progress is a QPointer, so data() is null once the dialog has deleted itself, and deleting
// null does nothing; a dialog still lingering goes with the host.
WindowMenuHost::~WindowMenuHost() { delete m_progress.data(); }

// m_window is a QPointer, so once the window is gone this is null rather than dangling.
Vesk *WindowMenuHost::core() const { return m_window ? m_window->core() : nullptr; }

QString WindowMenuHost::askOpenFileName(const QString &caption, const QString &directory, const QString &filter)
{
    // Each prompt goes through the shared PromptProvider with m_window as parent; that parent is
    // null once the window is gone.
    return PromptProvider::instance()->openFileName(m_window, caption, directory, filter);
}

QStringList WindowMenuHost::askOpenFileNames(const QString &caption, const QString &directory, const QString &filter)
{
    return PromptProvider::instance()->openFileNames(m_window, caption, directory, filter);
}

QString WindowMenuHost::askSaveFileName(
    const QString &caption, const QString &directory, const QString &filter, const QString &defaultSuffix)
{
    return PromptProvider::instance()->saveFileName(m_window, caption, directory, filter, defaultSuffix);
}

QString WindowMenuHost::askExistingDirectory(const QString &caption, const QString &directory)
{
    return PromptProvider::instance()->existingDirectory(m_window, caption, directory);
}

void WindowMenuHost::showWarning(const QString &title, const QString &text)
{
    PromptProvider::instance()->warning(m_window, title, text);
}

void WindowMenuHost::beginSaving(const QString &status)
{
    // One save at a time; a progress still lingering from the last one goes.
    delete m_progress.data();
    m_progress = new SavingProgressDialog(m_window);
    m_progress->show();
    m_progress->setStatus(status);
}

void WindowMenuHost::setSavingProgress(int percent)
{
    if (m_progress)
        m_progress->setProgress(percent);
}

void WindowMenuHost::showSavingMoved(qint64 bytes)
{
    if (m_progress)
        m_progress->showMoved(bytes);
}

void WindowMenuHost::endSaving(bool succeeded)
{
    if (!m_progress)
        return;
    if (succeeded) {
        // The dialog stays for ProgressLingerMs (500 ms) and then deletes itself. m_progress stays
        // set until then, so savingProgress() still returns it and progress calls still reach it.
        QTimer::singleShot(ProgressLingerMs, m_progress.data(), &QObject::deleteLater);
        return;
    }
    // Hidden now: a warning about the failure comes next.
    m_progress->hide();
    m_progress->deleteLater();
    m_progress = nullptr;
}

SavingProgressDialog *WindowMenuHost::savingProgress() const { return m_progress; }

void WindowMenuHost::openProject(const QString &path)
{
    if (m_window)
        m_window->loadFile(path);
}

void WindowMenuHost::importFiles(const QStringList &files, const QPointF &scenePos)
{
    if (m_window && m_window->view())
        m_window->view()->importAssets(files, scenePos);
}

void WindowMenuHost::toggleHierarchy()
{
    if (!m_window)
        return;
    // sendEvent delivers the key synchronously to the window itself, so its own Ctrl+J handling
    // has run when this returns.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier);
    QCoreApplication::sendEvent(m_window, &key);
}

void WindowMenuHost::openSettings()
{
    if (m_window)
        m_window->openSettingsDialog();
}

std::optional<ExportOptions> WindowMenuHost::askExportOptions()
{
    // The dialog's parent is the view when there is one, else the window itself, which is null
    // once the window is gone.
    QWidget *parent = m_window ? m_window->view() : nullptr;
    ExportDialog dialog(parent ? parent : m_window.data());
    // The dialog lives on the stack and runs modally; anything but Accepted, Cancel included,
    // gives no options.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.options();
}

void WindowMenuHost::showDrawingColor(const QColor &color)
{
    if (m_window && m_window->view()) {
        // The view may have no drawing toolbar; then the colour is not shown anywhere.
        if (DrawingToolbar *toolbar = m_window->view()->drawingToolbar())
            toolbar->updateColorIndicator(color);
    }
}
