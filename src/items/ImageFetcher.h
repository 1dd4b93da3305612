// SPDX-License-Identifier: MIT
#pragma once

#include "items/ImageItem.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QUrl>

#include <memory>

class PictureLoad;

class QNetworkAccessManager;
class QNetworkReply;

// Downloads a picture from a web address into a temporary file and hands it
// to the board. An image answer is stored as it came; an HTML answer is
// searched for its preview picture (the "og:image" meta tag, else the first
// img element with a picture suffix) and that address is fetched in turn.
//
// Only http and https are ever requested: the first address, every address
// found in a page and every redirect (which is also never allowed from https
// down to http). A page may lead to at most MaxPageHops further addresses, a
// body larger than maxBodyBytes() is refused while it arrives, and only the
// first MaxScannedPageBytes of a page are searched.
//
// The temporary files ("vesk_XXXXXX.<ext>" in the temporary folder) stay on
// disk while an image item shows them, and go with the last such item; a
// picture that no item took (imageFetched without a receiver that shows it)
// goes at once (DownloadedFiles). GUI thread only; any number of fetches may
// run at once.
class ImageFetcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int TransferTimeoutMs = 15000;
    static constexpr int MaxPageHops = 3;
    static constexpr qint64 DefaultMaxBodyBytes = 200LL * 1024 * 1024;
    static constexpr qint64 MaxScannedPageBytes = 2LL * 1024 * 1024;

    // What a running reply is for. target is guarded: a placeholder deleted
    // while its download runs reads back as null and is left alone.
    struct PendingFetch
    {
        QPointF pos;
        QPointer<ImageItem> target;
        bool hadTarget = false;
        int hops = 0;
        QUrl currentUrl;
        // Set when this fetcher stops the reply itself (refused redirect,
        // body too large): the reason reported instead of "canceled".
        QString refusal;
    };

    explicit ImageFetcher(QObject *parent = nullptr);
    ~ImageFetcher() override;

    // Starts one download. With a target, the picture is decoded on the
    // thread pool and then shown by it (ImageItem::loadDecoded); without
    // one, imageFetched announces the file.
    // Fails at once (fetchFailed, queued) for an address that is not http or https.
    void fetchImage(const QUrl &url, const QPointF &pos, ImageItem *target);

    // The largest body accepted, by Content-Length or by what has arrived.
    void setMaxBodyBytes(qint64 bytes);
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    // Downloads running, and downloaded pictures still being decoded.
    int pendingCount() const { return int(m_pending.size() + m_loads.size()); }

    static bool isFetchableUrl(const QUrl &url);

Q_SIGNALS:
    // A picture was stored at tempPath for a fetch without a target. A
    // receiver keeps the file by showing it in an image item during the
    // signal; otherwise it is removed when the signal returns.
    void imageFetched(const QString &tempPath, const QPointF &pos);
    // The target of a fetch has just been given its picture.
    void targetFilled(ImageItem *target);
    // The fetch ended without a picture. target is the placeholder it was
    // meant for, or null when there was none or it is gone.
    void fetchFailed(const QString &error, ImageItem *target);

private Q_SLOTS:
    void onFinished(QNetworkReply *reply);

private:
    // Decodes the downloaded file away from the GUI thread, then shows it
    // in the target when that still exists.
    void showInTarget(const QPointer<ImageItem> &target, const QString &path);

private:
    void startFetch(const QUrl &url, const PendingFetch &record);
    void refuse(QNetworkReply *reply, const QString &reason);
    void fail(const PendingFetch &record, const QString &error);
    void checkSize(QNetworkReply *reply, qint64 size);

    QNetworkAccessManager *m_network;
    QHash<QNetworkReply *, PendingFetch> m_pending;
    // Downloaded pictures on their way into their placeholders.
    QList<std::shared_ptr<PictureLoad>> m_loads;
    qint64 m_maxBodyBytes = DefaultMaxBodyBytes;
};
