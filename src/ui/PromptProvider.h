// SPDX-License-Identifier: MIT
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// The one road by which the program asks the user for a file, a folder or a
// decision: every file and folder prompt and every question or warning box
// goes through instance(). By default the prompts are the themed file
// dialogs and message boxes; a replacement installed with install() answers
// in their place (tests use it to answer without a person).
//
// Each call returns once the prompt has been answered: an empty string or
// list for a cancelled file prompt, the chosen button of a question
// (Cancel, or the Escape button, when it was closed without a choice).
//
// GUI thread only.
class PromptProvider
{
public:
    virtual ~PromptProvider();

    virtual QString openFileName(
        QWidget *parent, const QString &caption, const QString &directory, const QString &filter);
    virtual QStringList openFileNames(
        QWidget *parent, const QString &caption, const QString &directory, const QString &filter);
    // defaultSuffix (without the dot) is added to a typed name that has none
    // before an existing file is looked for, so replacing one is confirmed.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &directory,
        const QString &filter, const QString &defaultSuffix);
    virtual QString existingDirectory(QWidget *parent, const QString &caption, const QString &directory);
    virtual QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);
    virtual void warning(QWidget *parent, const QString &title, const QString &text);
    virtual void information(QWidget *parent, const QString &title, const QString &text);

    // The provider in force: the one installed, else the dialogs. Never null.
    static PromptProvider *instance();
    // Puts a provider (not owned; it must outlive its installation) in place
    // of the dialogs; null puts the dialogs back.
    static void install(PromptProvider *provider);
};
