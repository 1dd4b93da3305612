// SPDX-License-Identifier: MIT
#include "settings/DamagedFile.h"

#include "platform/FileSync.h"

#include <QDateTime>
#include <QFileInfo>

namespace DamagedFile {

QString setAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);
    // A plain rename: a file that cannot be renamed is never copied instead,
    // which would read a huge file whole or block on a FIFO.
    return FileSync::replaceFile(path, aside) ? aside : QString();
}

} // namespace DamagedFile
