// SPDX-License-Identifier: MIT
#pragma once

#include "menus/ExportOptions.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The first step of an image export: how the files are named (a prefix with a
// running number, or each image's original file name) and in which format
// they are written (one chosen format, or each image's original format). The
// folder is asked for afterwards; the dialog reads and writes no files.
//
// Only the formats a Qt image writer of this system can encode are offered.
// A prefix that cannot start a file name (a path separator, "..", a
// character Windows file names cannot hold) is pointed out under the field
// and the confirm button stays off until it is mended.
//
// Every export starts afresh: both boxes checked, an empty prefix, PNG.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ExportDialog(QWidget *parent = nullptr);

    // The prefix field's text, trimmed at both ends; may be empty.
    QString prefix() const;
    bool useOriginalFilenames() const;
    // The chosen format in lower case: "png", "jpg", "tiff" or "bmp".
    QString format() const;
    bool keepOriginalFormat() const;
    // All four answers at once.
    ExportOptions options() const;

    // The format list's entries ("PNG", "JPG", "TIFF", "GIF", "BMP", those
    // that can be written, in this order).
    static QStringList offeredFormats();

private:
    void updatePrefixCheck();

    QLineEdit *m_prefixEdit = nullptr;
    QCheckBox *m_originalNamesCheck = nullptr;
    QComboBox *m_formatCombo = nullptr;
    QCheckBox *m_keepFormatCheck = nullptr;
    QLabel *m_prefixProblem = nullptr;
    QPushButton *m_nextButton = nullptr;
};
