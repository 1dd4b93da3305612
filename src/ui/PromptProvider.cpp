// SPDX-License-Identifier: MIT
#include "ui/PromptProvider.h"

#include "ui/panels/ThemedFileDialog.h"

namespace {

// The provider put in place by install(), or null while the dialogs answer; it is not owned here.
PromptProvider *installedPrompts = nullptr;

} // namespace

PromptProvider::~PromptProvider()
{
    // A provider destroyed while installed uninstalls itself, so instance() falls back to the
    // dialogs instead of handing out a destroyed object.
    if (installedPrompts == this)
        installedPrompts = nullptr;
}

QString PromptProvider::openFileName(
    QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    // Each default method only passes its arguments on to the themed dialog or message box; a
    // replacement overrides them to answer without showing anything.
    return ThemedFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QStringList PromptProvider::openFileNames(
    QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    return ThemedFileDialog::getOpenFileNames(parent, caption, directory, filter);
}

QString PromptProvider::saveFileName(QWidget *parent, const QString &caption, const QString &directory,
    const QString &filter, const QString &defaultSuffix)
{
    return ThemedFileDialog::getSaveFileName(parent, caption, directory, filter, defaultSuffix);
}

QString PromptProvider::existingDirectory(QWidget *parent, const QString &caption, const QString &directory)
{
    return ThemedFileDialog::getExistingDirectory(parent, caption, directory);
}

QMessageBox::StandardButton PromptProvider::question(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

void PromptProvider::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

void PromptProvider::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

PromptProvider *PromptProvider::instance()
{
    // Built on the first call and kept for the program's life; it answers whenever nothing is
    // installed.
    static PromptProvider dialogs;
    return installedPrompts ? installedPrompts : &dialogs;
}

// Replaces any earlier provider without deleting it.
void PromptProvider::install(PromptProvider *provider) { installedPrompts = provider; }
