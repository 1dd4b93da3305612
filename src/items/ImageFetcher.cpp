// SPDX-License-Identifier: MIT
#include "items/ImageFetcher.h"

#include "items/DownloadedFiles.h"
#include "items/ImageItem.h"
#include "items/PictureLoad.h"
#include "platform/Logging.h"

#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace {

// Sent as the User-Agent header of every request (startFetch), first address, page hops and
// redirects alike.
const char UserAgent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/91.0.4472.124 Safari/537.36";

// Matches by substring on a content type already lowercased by onFinished, jpeg first:
// "image/svg+xml" gives "svg", and an unknown or missing type, such as "application/octet-stream",
// falls back to "png".
QString extensionForContentType(const QString &contentType)
{
    if (contentType.contains(QLatin1String("jpeg")) || contentType.contains(QLatin1String("jpg")))
        return QStringLiteral("jpg");
    if (contentType.contains(QLatin1String("webp")))
        return QStringLiteral("webp");
    if (contentType.contains(QLatin1String("gif")))
        return QStringLiteral("gif");
    if (contentType.contains(QLatin1String("svg")))
        return QStringLiteral("svg");
    if (contentType.contains(QLatin1String("bmp")))
        return QStringLiteral("bmp");
    return QStringLiteral("png");
}

// The preview picture a page names: its og:image meta tag (property before
// content), else its first img element whose src ends in a picture suffix.
QString previewAddress(const QString &html)
{
    // Both patterns are compiled once. The address is returned as written, possibly relative;
    // onFinished resolves it against the page's final address.
    static const QRegularExpression ogImage(
        QStringLiteral("<meta[^>]+property=[\"']og:image[\"'][^>]+content=[\"']([^\"']+)[\"']"));
    // Only these lowercase suffixes match, so an img whose src ends in ".gif" or ".PNG" is passed
    // over in favour of a later one.
    static const QRegularExpression image(
        QStringLiteral("<img[^>]+src=[\"']([^\"']+\\.(?:png|jpg|jpeg|webp|bmp))[\"']"));
    QRegularExpressionMatch match = ogImage.match(html);
    if (match.hasMatch())
        return match.captured(1);
    match = image.match(html);
    if (match.hasMatch())
        return match.captured(1);
    return QString();
}

} // namespace

// Parented to the fetcher, so the manager goes with it, and with it every running reply.
ImageFetcher::ImageFetcher(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

ImageFetcher::~ImageFetcher()
{
    // The manager deletes the replies; none of them may call back into a
    // half-destroyed fetcher while it does.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
    // Each decode still running captures this in its callback and is dropped, leaving no call into
    // a destroyed fetcher.
    for (const std::shared_ptr<PictureLoad> &load : std::as_const(m_loads))
        load->drop();
}

bool ImageFetcher::isFetchableUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void ImageFetcher::setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

void ImageFetcher::fetchImage(const QUrl &url, const QPointF &pos, ImageItem *target)
{
    PendingFetch record;
    record.pos = pos;
    record.target = target;
    // Kept apart from target because the guarded pointer reads null both when no target was given
    // and when it was deleted; onFinished needs to tell those two apart.
    record.hadTarget = target != nullptr;
    startFetch(url, record);
}

void ImageFetcher::startFetch(const QUrl &url, const PendingFetch &from)
{
    qCDebug(lcVesk) << "Fetching image from:" << url;

    if (!isFetchableUrl(url)) {
        // A web page must not make the board read local files (file:, qrc:)
        // or anything but the web. Reported after the caller has returned,
        // as every other failure is.
        PendingFetch record = from;
        QMetaObject::invokeMethod(
            this, [this, record]() { fail(record, QStringLiteral("Only http and https addresses can be fetched")); },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    // Every redirect is vetted in the redirected handler below: the rule of
    // NoLessSafeRedirectPolicy (never from https down to http) plus http(s) only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    request.setTransferTimeout(TransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(UserAgent));

    QNetworkReply *reply = m_network->get(request);
    // A page hop passes the previous record in, so the address is replaced and an old refusal
    // cleared before the reply is registered.
    PendingFetch record = from;
    record.currentUrl = url;
    record.refusal.clear();
    m_pending.insert(reply, record);

    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onFinished(reply); });
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &next) {
        auto it = m_pending.find(reply);
        if (it == m_pending.end())
            return;
        const QUrl resolved = it->currentUrl.resolved(next);
        if (!isFetchableUrl(resolved)) {
            refuse(reply, QStringLiteral("Redirect to a non-web address refused"));
            return;
        }
        if (it->currentUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && resolved.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            refuse(reply, QStringLiteral("Redirect from https to http refused"));
            return;
        }
        it->currentUrl = resolved;
        Q_EMIT reply->redirectAllowed();
    });
    // Content-Length stops an announced oversize body before any of it arrives; downloadProgress
    // below catches bodies with no or a false length. With the default 200 MiB, a 300 MiB
    // announcement is refused at once.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply]() {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            checkSize(reply, length.toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
        [this, reply](qint64 received, qint64) { checkSize(reply, received); });
}

void ImageFetcher::checkSize(QNetworkReply *reply, qint64 size)
{
    // A reply already finished and erased from m_pending is left alone.
    if (size > m_maxBodyBytes && m_pending.contains(reply))
        refuse(reply, QStringLiteral("Download too large"));
}

void ImageFetcher::refuse(QNetworkReply *reply, const QString &reason)
{
    auto it = m_pending.find(reply);
    // Only the first reason is kept; repeated progress signals past the limit do not abort again.
    if (it == m_pending.end() || !it->refusal.isEmpty())
        return;
    it->refusal = reason;
    // Aborting finishes the reply, which reports the refusal.
    reply->abort();
}

void ImageFetcher::fail(const PendingFetch &record, const QString &error)
{
    qWarning() << "Image fetch failed:" << error;
    Q_EMIT fetchFailed(error, record.target.data());
}

void ImageFetcher::onFinished(QNetworkReply *reply)
{
    const auto it = m_pending.find(reply);
    if (it == m_pending.end())
        return;
    // Copied before erasing, since the iterator is invalid afterwards.
    const PendingFetch record = it.value();
    m_pending.erase(it);
    reply->deleteLater();
    // Disconnected so that no late signal of the reply reaches the lambdas, which look it up in
    // m_pending.
    disconnect(reply, nullptr, this, nullptr);

    // Checked before the reply's error: an aborted reply reports cancellation, and the refusal is
    // the more telling reason.
    if (!record.refusal.isEmpty()) {
        fail(record, record.refusal);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(record, reply->errorString());
        return;
    }

    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
    const bool isPage = contentType.contains(QLatin1String("text/html"));
    // A page is only searched near its start; a picture is kept whole.
    const QByteArray data = isPage ? reply->read(MaxScannedPageBytes) : reply->readAll();
    if (data.isEmpty()) {
        fail(record, QStringLiteral("Empty data received"));
        return;
    }

    // Checked before a page is followed or a file is written, so a deleted placeholder stops both;
    // no fetchFailed is emitted for it.
    if (record.hadTarget && !record.target) {
        // The placeholder was deleted meanwhile: nobody wants the picture.
        qCDebug(lcVesk) << "Fetched image dropped: its placeholder is gone";
        return;
    }

    if (isPage) {
        const QString found = previewAddress(QString::fromUtf8(data));
        if (found.isEmpty()) {
            fail(record, QStringLiteral("No image found on page"));
            return;
        }
        // The first answer has hops 0: pages at hops 0, 1 and 2 may each lead on, and a page
        // reached at hops 3 fails, allowing at most MaxPageHops further addresses.
        if (record.hops >= MaxPageHops) {
            fail(record, QStringLiteral("Too many pages followed"));
            return;
        }
        PendingFetch next = record;
        next.hops = record.hops + 1;
        // Resolved against the reply's final address after redirects; tolerant mode accepts
        // addresses as pages write them, such as with unescaped spaces.
        startFetch(reply->url().resolved(QUrl(found, QUrl::TolerantMode)), next);
        return;
    }

    const QString extension = extensionForContentType(contentType);
    auto *file = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/vesk_XXXXXX.") + extension, this);
    // The file stays on disk when the object goes; its lifetime is kept by DownloadedFiles.
    file->setAutoRemove(false);
    if (!file->open()) {
        delete file;
        fail(record, QStringLiteral("Failed to create temporary file"));
        return;
    }
    // Counts as written only when every byte went out and the flush succeeded; a partial file is
    // removed before failing.
    const bool written = file->write(data) == data.size() && file->flush();
    const QString path = file->fileName();
    file->close();
    if (!written) {
        file->remove();
        delete file;
        fail(record, QStringLiteral("Failed to write temporary file"));
        return;
    }

    DownloadedFiles::add(path);
    if (record.hadTarget) {
        showInTarget(record.target, path);
        return;
    }
    Q_EMIT imageFetched(path, record.pos);
    // Whatever took the picture holds the file; a picture nobody took goes.
    DownloadedFiles::dropIfUnclaimed(path);
}

void ImageFetcher::showInTarget(const QPointer<ImageItem> &target, const QString &path)
{
    // Held while it is decoded; the target holds it once it shows it.
    DownloadedFiles::claim(path);
    // The load lives in a shared cell so its own callback can take its entry out of m_loads, which
    // holds the pointer only once ofFile has returned.
    auto load = std::make_shared<std::shared_ptr<PictureLoad>>();
    *load = PictureLoad::ofFile(this, path, QString(), {}, [this, load, target, path](DecodedPicture picture) {
        m_loads.removeOne(*load);
        if (target) {
            target->loadDecoded(path, QString(), std::move(picture));
            Q_EMIT targetFilled(target.data());
        }
        // Released after loadDecoded, which claims the path for the item showing it, so the file
        // is never unclaimed in between.
        DownloadedFiles::release(path);
    });
    m_loads.append(*load);
}
