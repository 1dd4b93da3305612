// SPDX-License-Identifier: MIT
#include "ui/HelpPage.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

QString HelpPage::path()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/help.html");
    // Only the copy beside the program is checked for existence.
    if (QFileInfo::exists(beside))
        return beside;
    // This fallback is returned even when no such file exists.
    return QFileInfo(QStringLiteral("help.html")).absoluteFilePath();
}

void HelpPage::open() { QDesktopServices::openUrl(QUrl::fromLocalFile(path())); }
