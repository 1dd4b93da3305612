// SPDX-License-Identifier: MIT
#include "settings/UserFile.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

namespace UserFile {

namespace {

Contents damaged(const QString &why)
{
    Contents contents;
    contents.status = Status::Damaged;
    contents.error = why;
    return contents;
}

QString tooLarge() { return QStringLiteral("larger than %1 MiB").arg(MaxBytes / (1024 * 1024)); }

} // namespace

Contents read(const QString &path)
{
    QFile file;
    QString error;
    if (!RegularFile::open(file, path, &error)) {
        // A link to nothing is nothing either; a folder cannot be read and
        // holds nothing to keep (writing the file there fails and says so).
        const QFileInfo info(path);
        if (!info.exists() || info.isDir())
            return {};
        return damaged(error);
    }
    if (file.size() > MaxBytes)
        return damaged(tooLarge());

    // Read in steps rather than by the size found: a file that grows while
    // it is read is still read no further than the limit.
    Contents contents;
    contents.bytes.reserve(file.size() + 1);
    constexpr qint64 Step = 64 * 1024;
    while (contents.bytes.size() <= MaxBytes) {
        const qint64 at = contents.bytes.size();
        const qint64 want = qMin(Step, MaxBytes + 1 - at);
        contents.bytes.resize(at + want);
        const qint64 got = file.read(contents.bytes.data() + at, want);
        if (got < 0)
            return damaged(file.errorString());
        contents.bytes.resize(at + got);
        if (got == 0)
            break;
    }
    if (contents.bytes.size() > MaxBytes)
        return damaged(tooLarge());
    contents.status = Status::Read;
    return contents;
}

} // namespace UserFile
