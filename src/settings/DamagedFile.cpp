// SPDX-License-Identifier: MIT
#include "settings/DamagedFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace DamagedFile {

QString setAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, aside) ? aside : QString();
}

} // namespace DamagedFile
