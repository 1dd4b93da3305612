// SPDX-License-Identifier: MIT
#include "menus/ImageExporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>

namespace {

// Copying in pieces of this size lets a large GIF be copied without reading the whole source file
// into memory at once.
constexpr qint64 CopyChunkBytes = 1 << 20;
// The number is padded to at least this width, so the first picture gets "001"; past 999 it simply
// grows, as in "1000".
constexpr int NumberDigits = 3;

// Characters no Windows file name can hold (besides the separators).
const QString ForbiddenNameCharacters = QStringLiteral(":*?\"<>|");

// QFileInfo gives no canonical path for a file that does not exist, so a path that leads nowhere
// yields an empty string here, just as an empty path does.
QString canonical(const QString &path) { return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath(); }

} // namespace

// Replaces any earlier set; paths that lead to no existing file are dropped, since they have no
// canonical form.
void ImageExporter::setProtectedFiles(const QStringList &paths)
{
    m_protected.clear();
    for (const QString &path : paths) {
        const QString real = canonical(path);
        if (!real.isEmpty())
            m_protected.insert(real);
    }
}

bool ImageExporter::isProtected(const QSet<QString> &protectedFiles, const QString &path)
{
    // A target that does not exist yet has no canonical path, so it is never protected.
    const QString real = canonical(path);
    return !real.isEmpty() && protectedFiles.contains(real);
}

bool ImageExporter::isUsablePrefix(const QString &prefix)
{
    // Any "..", even inside a name such as "a..b", is refused.
    if (prefix.contains(QLatin1Char('/')) || prefix.contains(QLatin1Char('\\'))
        || prefix.contains(QStringLiteral("..")))
        return false;
    for (const QChar c : prefix) {
        // Control characters (below 0x20) are refused as well as the listed ones.
        if (c.unicode() < 0x20 || ForbiddenNameCharacters.contains(c))
            return false;
    }
    return true;
}

bool ImageExporter::canWrite(const QString &suffix)
{
    // The suffix is lower-cased first, so "JPG" is checked as "jpg".
    return !suffix.isEmpty() && QImageWriter::supportedImageFormats().contains(suffix.toLower().toLatin1());
}

QStringList ImageExporter::fileKeys(const QString &path)
{
    // The first key is the cleaned absolute path, which exists even before the file does; the
    // second, the canonical path, is added only once the file exists, so a link and its target
    // share a key.
    QStringList keys { QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toCaseFolded() };
    const QString real = canonical(path);
    if (!real.isEmpty())
        keys.append(real.toCaseFolded());
    return keys;
}

QString ImageExporter::freeTarget(const QSet<QString> &protectedFiles, const QSet<QString> &written,
    const QString &folder, const QString &name, const QString &suffix)
{
    const auto writtenAlready = [&written](const QString &path) {
        const QStringList keys = fileKeys(path);
        return std::any_of(keys.begin(), keys.end(), [&written](const QString &key) { return written.contains(key); });
    };
    const QDir dir(folder);
    const QString target = dir.filePath(name + QLatin1Char('.') + suffix);
    // The plain name may replace an existing file that is neither protected nor written by this
    // run.
    if (!isProtected(protectedFiles, target) && !writtenAlready(target))
        return target;
    // Example: if "Export_001.png" is protected, the loop tries "Export_001_1.png", then
    // "Export_001_2.png", and so on.
    for (int n = 1;; ++n) {
        const QString candidate
            = dir.filePath(name + QLatin1Char('_') + QString::number(n) + QLatin1Char('.') + suffix);
        const QFileInfo info(candidate);
        // Numbered names never replace anything: any existing file or link, even a dangling one
        // (which exists() reports as absent), is passed over.
        if (!info.exists() && !info.isSymLink() && !writtenAlready(candidate))
            return candidate;
    }
}

QString ImageExporter::writeFile(const QString &to, const std::function<QString(QIODevice *)> &write)
{
    const QFileInfo target(to);
    // A dangling link also takes this branch, so it is not opened with NewOnly below.
    if (target.exists() || target.isSymLink()) {
        // In place of a file that is there: it is replaced only once the new
        // one is complete.
        QSaveFile file(to);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        const QString error = write(&file);
        if (!error.isEmpty()) {
            file.cancelWriting();
            return error;
        }
        return file.commit() ? QString() : file.errorString();
    }
    // A new file: nothing to keep, and no half-written file left behind.
    QFile file(to);
    // NewOnly fails if a file appeared at the path since the check above, rather than writing into
    // it.
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly))
        return file.errorString();
    QString error = write(&file);
    // Flushing, then checking the error state after close, catches failures that show up only when
    // the buffered bytes reach the disk.
    if (error.isEmpty() && !file.flush())
        error = file.errorString();
    file.close();
    if (error.isEmpty() && file.error() != QFileDevice::NoError)
        error = file.errorString();
    if (!error.isEmpty())
        file.remove();
    return error;
}

QString ImageExporter::copyBytes(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    // The callback copies chunk by chunk. An empty chunk read before the end counts as a read
    // error, and a short write counts as a write error.
    return writeFile(to, [&source](QIODevice *target) {
        while (!source.atEnd()) {
            const QByteArray chunk = source.read(CopyChunkBytes);
            if (chunk.isEmpty())
                return source.errorString();
            if (target->write(chunk) != chunk.size())
                return target->errorString();
        }
        return QString();
    });
}

QString ImageExporter::writePixmap(const QPixmap &pixmap, const QString &suffix, const QString &to)
{
    if (pixmap.isNull())
        return QStringLiteral("the picture is empty");
    if (!canWrite(suffix))
        return QStringLiteral("%1 files cannot be written; export it in another format").arg(suffix.toUpper());
    // The pixmap is converted once, and the lower-cased suffix names the writer's format.
    const QImage image = pixmap.toImage();
    const QByteArray format = suffix.toLower().toLatin1();
    return writeFile(to, [&image, &format](QIODevice *target) {
        QImageWriter writer(target, format);
        if (writer.write(image))
            return QString();
        // The file's own complaint (a full disk) says more than the writer's.
        const auto *file = qobject_cast<const QFileDevice *>(target);
        return file && file->error() != QFileDevice::NoError ? file->errorString() : writer.errorString();
    });
}

ImageExporter::Result ImageExporter::exportImages(
    const QList<Image> &images, const ExportOptions &options, const QString &folder) const
{
    // All sources are gathered before any picture is written, so even a later picture's source is
    // protected from an earlier picture's target.
    QStringList sources;
    for (const Image &image : images)
        sources.append(image.sourcePath);
    Run run(*this, sources, options, folder);
    for (const Image &image : images)
        run.write(image);
    return run.result();
}

ImageExporter::Run::Run(
    const ImageExporter &exporter, const QStringList &sources, const ExportOptions &options, const QString &folder)
    : m_options(options)
    , m_folder(folder)
    , m_protected(exporter.m_protected)
    , m_usable(isUsablePrefix(options.prefix.trimmed()) && !folder.isEmpty())
{
    const QString prefix = options.prefix.trimmed();
    m_numberedBase = prefix.isEmpty() ? defaultPrefix() : prefix;
    // The exported pictures' own sources are protected whoever calls.
    for (const QString &source : sources) {
        const QString real = canonical(source);
        if (!real.isEmpty())
            m_protected.insert(real);
    }
}

void ImageExporter::Run::write(const Image &image)
{
    // An unusable run records nothing at all, so its result lists no targets and no failures.
    if (!m_usable)
        return;
    // The counter advances even when the write fails, so the third picture is always numbered 003.
    const qsizetype i = m_next++;
    const QFileInfo source(image.sourcePath);

    // With keepOriginalFormat but no source path, the suffix comes out empty and falls back to png
    // below.
    QString suffix = m_options.keepOriginalFormat ? (image.sourcePath.isEmpty() ? QString() : source.suffix())
                                                  : m_options.format.toLower();
    if (suffix.isEmpty())
        suffix = QStringLiteral("png");

    QString name;
    if (m_options.useOriginalFilenames && !image.sourcePath.isEmpty())
        name = source.baseName();
    // A source named ".png" has no base name: it is numbered like a
    // picture without a file.
    if (name.isEmpty())
        name = m_numberedBase + QLatin1Char('_') + QStringLiteral("%1").arg(i + 1, NumberDigits, 10, QLatin1Char('0'));

    const QString target = freeTarget(m_protected, m_written, m_folder, name, suffix);
    // Bytes are copied only when both the chosen suffix and the source are GIF and the source file
    // still exists; otherwise the pixmap is encoded.
    const bool copyGif = suffix.compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0
        && source.suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0 && !image.sourcePath.isEmpty()
        && source.exists();
    const QString error = copyGif ? copyBytes(image.sourcePath, target) : writePixmap(image.pixmap, suffix, target);
    if (!error.isEmpty()) {
        // An empty entry keeps targets aligned with the order the pictures were given in.
        m_result.targets.append(QString());
        const QString picture = image.sourcePath.isEmpty() ? QFileInfo(target).fileName() : source.fileName();
        m_result.failures.append({ picture, error });
        return;
    }
    m_result.targets.append(target);
    ++m_result.exported;
    // Both keys are recorded, so a later picture whose name differs only in case, or that leads to
    // the same file, gets a numbered name.
    for (const QString &key : fileKeys(target))
        m_written.insert(key);
}
