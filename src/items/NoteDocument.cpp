// SPDX-License-Identifier: MIT
#include "items/NoteDocument.h"

#include "items/NoteBounds.h"
#include "items/NoteResources.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QTextBlock>
#include <QTextFormat>
#include <QUrl>

#include <algorithm>
#include <cmath>

QObject *NoteDocument::owner() const { return m_resources->parent(); }

void NoteDocument::setOwner(QObject *owner) { m_resources->setParent(owner); }

NoteDocument::NoteDocument(QObject *owner)
    : QTextDocument(new NoteResources(owner))
    , m_resources(static_cast<NoteResources *>(parent()))
{
    setDocumentMargin(Margin);
    setDefaultFont(QFont(QStringLiteral("Segoe UI"), 12));
    // A note has no text width: it grows with its longest line.
    setTextWidth(-1);
    // Replaces Qt's handler, which reads the image name as a file path when
    // no resource answers.
    documentLayout()->registerHandler(QTextFormat::ImageObject, this);
    connect(this, &QTextDocument::contentsChange, this, &NoteDocument::resolveImages);
    connect(m_resources, &NoteResources::pictureArrived, this, &NoteDocument::onPictureArrived);
    connect(m_resources, &NoteResources::backgroundsArrived, this, [this]() {
        const bool announce = !m_picturesArrived && !m_backgroundsArrived;
        m_backgroundsArrived = true;
        if (announce)
            Q_EMIT picturesArrived();
    });
}

bool NoteDocument::takeArrivedBackgrounds()
{
    const bool arrived = m_backgroundsArrived;
    m_backgroundsArrived = false;
    return arrived;
}

NoteDocument::~NoteDocument() = default;

QPixmap NoteDocument::picture(const QString &name)
{
    if (name.isEmpty())
        return QPixmap();
    // Painting asks on every frame; an embedded picture's name can be
    // megabytes long, too long to parse as an address each time.
    const auto known = m_pictures.constFind(name);
    if (known != m_pictures.constEnd())
        return *known;
    const QPixmap pixmap = deferredResource(name);
    m_pictures.insert(name, pixmap);
    if (pixmap.isNull())
        m_unanswered.append(name);
    return pixmap;
}

QPixmap NoteDocument::deferredResource(const QString &name)
{
    m_resources->setAskingForImages(true);
    const QPixmap pixmap = resource(QTextDocument::ImageResource, QUrl(name)).value<QPixmap>();
    m_resources->setAskingForImages(false);
    return pixmap;
}

void NoteDocument::resolveImages(int position, int removed, int added)
{
    Q_UNUSED(removed);
    // Asked of the document itself (not of the pictures kept for painting),
    // so that its own cache, which copies carry along, holds every answer.
    const int end = position + added;
    for (QTextBlock block = findBlock(position); block.isValid() && block.position() <= end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() > end || fragment.position() + fragment.length() < position)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() && !format.toImageFormat().name().isEmpty())
                deferredResource(format.toImageFormat().name());
        }
    }
}

void NoteDocument::onPictureArrived(const QUrl &name, const QPixmap &picture)
{
    // The document's own cache answered the first request with a null
    // pixmap; resources added here come before it.
    addResource(QTextDocument::ImageResource, name, picture);
    // The images without a picture ask again when they are next drawn or
    // measured: an image may name its picture in another spelling of the
    // same address, so the names alone cannot tell which ones it was.
    for (const QString &unanswered : std::as_const(m_unanswered)) {
        m_pictures.remove(unanswered);
        m_toLayOut.insert(unanswered);
    }
    m_unanswered.clear();
    if (m_picturesArrived)
        return;
    m_picturesArrived = true;
    Q_EMIT picturesArrived();
}

void NoteDocument::applyArrivedPictures()
{
    if (!m_picturesArrived)
        return;
    m_picturesArrived = false;
    // The images that were without a picture are laid out again in one go.
    int first = -1;
    int last = -1;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat())
                continue;
            if (!m_toLayOut.contains(format.toImageFormat().name()))
                continue;
            if (first < 0)
                first = fragment.position();
            last = fragment.position() + fragment.length();
        }
    }
    m_toLayOut.clear();
    if (first >= 0)
        markContentsDirty(first, last - first);
}

QSizeF NoteDocument::intrinsicSize(QTextDocument *document, int position, const QTextFormat &format)
{
    Q_UNUSED(document);
    Q_UNUSED(position);
    const QTextImageFormat image = format.toImageFormat();
    const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth);
    const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight);
    // A side past the bound would overflow the layout's numbers.
    const auto bounded = [](const QSizeF &size) {
        const auto side = [](qreal length) {
            return std::isfinite(length) ? std::clamp(length, 0.0, qreal(NoteBounds::MaxLength)) : 0.0;
        };
        return QSizeF(side(size.width()), side(size.height()));
    };
    if (hasWidth && hasHeight)
        return bounded(QSizeF(image.width(), image.height()));
    const QPixmap pixmap = picture(image.name());
    const QSizeF natural = pixmap.isNull() ? QSizeF(EmptyFrameSide, EmptyFrameSide) : QSizeF(pixmap.size());
    // One given side scales the other, keeping the picture's shape.
    if (hasWidth)
        return bounded(QSizeF(image.width(), image.width() * natural.height() / natural.width()));
    if (hasHeight)
        return bounded(QSizeF(image.height() * natural.width() / natural.height(), image.height()));
    return natural;
}

void NoteDocument::drawObject(
    QPainter *painter, const QRectF &rect, QTextDocument *document, int position, const QTextFormat &format)
{
    Q_UNUSED(document);
    Q_UNUSED(position);
    const QPixmap pixmap = picture(format.toImageFormat().name());
    if (!pixmap.isNull()) {
        painter->drawPixmap(rect, pixmap, QRectF(pixmap.rect()));
        return;
    }
    painter->save();
    painter->setPen(QPen(QColor(128, 128, 128, 160), 1.0));
    painter->setBrush(QColor(128, 128, 128, 40));
    painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
}
