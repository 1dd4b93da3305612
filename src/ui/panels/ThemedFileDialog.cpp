// SPDX-License-Identifier: MIT
#include "ui/panels/ThemedFileDialog.h"

#include <QFileDialog>

namespace {

// Runs the dialog and gives the selected paths, or none when it was not accepted.
QStringList runFileDialog(QFileDialog &dialog)
{
    // Qt's own dialog: the platform's would ignore the look.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    ThemedFileDialog::applyStyle(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}

} // namespace

QString ThemedFileDialog::getOpenFileName(
    QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    QFileDialog dialog(parent, caption, directory, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return runFileDialog(dialog).value(0);
}

QString ThemedFileDialog::getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
    const QString &filter, const QString &defaultSuffix)
{
    QFileDialog dialog(parent, caption, directory, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(defaultSuffix);
    return runFileDialog(dialog).value(0);
}

QStringList ThemedFileDialog::getOpenFileNames(
    QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    QFileDialog dialog(parent, caption, directory, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return runFileDialog(dialog);
}

QString ThemedFileDialog::getExistingDirectory(QWidget *parent, const QString &caption, const QString &directory)
{
    QFileDialog dialog(parent, caption, directory, QString());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    return runFileDialog(dialog).value(0);
}

void ThemedFileDialog::applyStyle(QFileDialog *dialog)
{
    if (dialog)
        dialog->setStyleSheet(styleSheet());
}

QString ThemedFileDialog::styleSheet()
{
    // %1 background, %2 text, %3 surface, %4 border, %5 accent.
    static const char *const sheet = R"(
QDialog { background: %1; color: %2; }
QListView, QTreeView { background: %3; color: %2; border: 1px solid %4; outline: none; }
QListView::item:selected, QTreeView::item:selected { background: %5; color: white; border: none; }
QListView::item:hover, QTreeView::item:hover { background: %4; }
QHeaderView::section { background: %3; color: %2; padding: 4px; border: none; border-bottom: 1px solid %4; }
QLineEdit { background: %3; color: %2; border: 1px solid %4; padding: 6px; border-radius: 4px; }
QLineEdit:focus { border: 1px solid %5; }
QComboBox { background: %3; color: %2; border: 1px solid %4; padding: 4px; border-radius: 4px; }
QComboBox::drop-down { border: none; }
QPushButton { background: %3; color: %2; border: 1px solid %4; padding: 6px 12px; border-radius: 4px; }
QPushButton:hover { background: %5; color: white; border: 1px solid %5; }
QPushButton:pressed { background: %5; }
QLabel { color: %2; }
)";
    return QString::fromLatin1(sheet).arg(QLatin1String(Background), QLatin1String(Text), QLatin1String(Surface),
        QLatin1String(Border), QLatin1String(Accent));
}
