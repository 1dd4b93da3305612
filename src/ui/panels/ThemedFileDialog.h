// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

// The program's file and folder prompts: each runs a modal QFileDialog with
// the dark file-dialog look (the same in every application theme) and
// returns once the user has closed it. A cancelled dialog gives an empty
// string or list, never an error.
//
// The dialogs are Qt's own widgets rather than the platform's, so that the
// look holds everywhere. Filters use Qt's name-filter syntax ("Images (*.png
// *.jpg);;Boards (*.Vesk)"); an empty directory starts in the folder chosen
// last (else where Qt chooses). The program reaches these through
// PromptProvider, never directly, so that tests can answer in place of a
// person.
//
// A folder on a share that stopped answering holds neither the dialog nor
// the window: the folder a dialog starts in is looked at off the GUI thread
// first (one that does not answer within a second gives way to the home
// folder, the file name kept), typing and selecting look at no file, the
// listing is read on Qt's own thread and not watched, and what accepting
// needs to know (whether a name is there, is a folder) is looked at off the
// GUI thread within FileWork's bound; a name that does not answer is said
// so, and the dialog stays. A prompt returns as soon as its dialog closed,
// even while Qt's listing thread still waits on such a share: that listing
// goes once nothing holds it, and exit never waits for it.
class ThemedFileDialog
{
public:
    // The colours of the look, in every theme.
    static constexpr const char *Background = "#1d1d1d";
    static constexpr const char *Surface = "#2d2d2d";
    static constexpr const char *Accent = "#4285f4";
    static constexpr const char *Text = "#e0e0e0";
    static constexpr const char *Border = "#444444";

    // One existing file; the first selected path.
    static QString getOpenFileName(
        QWidget *parent, const QString &caption, const QString &directory, const QString &filter);
    // A file to write. With a default suffix (without the dot) a typed name
    // without a suffix gets it, before the dialog checks for an existing file
    // and asks whether to replace it.
    static QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
        const QString &filter, const QString &defaultSuffix = QString());
    // Several existing files, in the dialog's order.
    static QStringList getOpenFileNames(
        QWidget *parent, const QString &caption, const QString &directory, const QString &filter);
    // One existing folder; only folders are offered.
    static QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &directory);

    // Gives the dialog the dark look; a null dialog is left alone.
    static void applyStyle(QFileDialog *dialog);
    static QString styleSheet();
};
