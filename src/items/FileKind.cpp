// SPDX-License-Identifier: MIT
#include "items/FileKind.h"

#include "platform/Logging.h"
#include "platform/RegularFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

FileKind::Kind FileKind::of(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("svg"))
        return Svg;
    if (suffix == QLatin1String("pdf"))
        return Pdf;
    return Image;
}

namespace {

// The suffix, or without one the hint (a leading dot dropped).
QString namedFormat(const QString &path, const QString &formatHint)
{
    QString word = QFileInfo(path).suffix().toLower();
    if (word.isEmpty() && !formatHint.isEmpty()) {
        word = formatHint.toLower();
        if (word.startsWith(QLatin1Char('.')))
            word.remove(0, 1);
    }
    return word;
}

} // namespace

QString FileKind::formatWord(const QString &path, const QString &formatHint)
{
    const QString word = namedFormat(path, formatHint);
    return word.isEmpty() ? formatFromHeader(path) : word;
}

QString FileKind::formatWord(const QString &path, const QString &formatHint, const QByteArray &header)
{
    const QString word = namedFormat(path, formatHint);
    return word.isEmpty() ? formatFromBytes(header) : word;
}

QString FileKind::formatFromHeader(const QString &path)
{
    QFile file;
    // An empty path (a placeholder, a clone) has nothing to open; Qt would
    // only add a warning of its own. Nothing but a regular file is opened.
    if (path.isEmpty() || !RegularFile::open(file, path)) {
        qWarning() << "ImageItem::loadImage: Failed to open file for header check:" << path;
        return QString();
    }
    const QByteArray header = file.read(4);
    qCDebug(lcVesk) << "ImageItem::loadImage: Checking header for" << path << "Header:" << header.toHex();
    return formatFromBytes(header);
}

QString FileKind::formatFromBytes(const QByteArray &header)
{
    if (header.startsWith("8BPS"))
        return QStringLiteral("psd");
    if (header.startsWith("\x89PNG"))
        return QStringLiteral("png");
    if (header.startsWith("\xff\xd8\xff"))
        return QStringLiteral("jpg");
    if (header.startsWith("GIF8"))
        return QStringLiteral("gif");
    return QString();
}
