// SPDX-License-Identifier: MIT
#include "ui/RecentFilesOverlay.h"

#include "items/CappedImageDecoder.h"
#include "items/ReadLane.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QPointer>

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtEndian>

namespace {

// A container's first QDataStream string must equal this, or readThumbnail gives up on the file.
const QString ContainerMagic = QStringLiteral("VESK-V1");
const QString ThumbnailEntry = QStringLiteral("thumbnail.png");
// An entry named under this prefix ends the search.
const QString AssetEntryPrefix = QStringLiteral("assets/");
// QDataStream's length of a null string or byte array.
constexpr quint32 NullEntryLength = 0xFFFFFFFFu;
// Entry names are short paths.
constexpr quint32 MaxEntryNameBytes = 8192;

// Reads a 4-byte big-endian length; on a short read it returns false and leaves *length as it was.
bool readEntryLength(QFile &file, quint32 *length)
{
    char bytes[4];
    if (file.read(bytes, 4) != 4)
        return false;
    *length = qFromBigEndian<quint32>(bytes);
    return true;
}

// A QDataStream string: its length in bytes, then UTF-16 big-endian.
bool readEntryName(QFile &file, quint32 maxBytes, QString *text)
{
    quint32 length = 0;
    if (!readEntryLength(file, &length))
        return false;
    text->clear();
    // A null string reads as empty and counts as read.
    if (length == NullEntryLength)
        return true;
    // UTF-16 needs an even byte count, and the cap stops a bad length from making read() allocate
    // a large buffer; a length of 14, for example, gives 7 characters.
    if (length % 2 != 0 || length > maxBytes)
        return false;
    const QByteArray bytes = file.read(length);
    if (bytes.size() != qsizetype(length))
        return false;
    text->resize(length / 2);
    // Each pair of bytes is one UTF-16 code unit, high byte first.
    for (quint32 i = 0; i < length / 2; ++i)
        (*text)[i] = QChar(qFromBigEndian<quint16>(bytes.constData() + 2 * i));
    return true;
}

// A PNG picture, decoded once and at the thumbnail's size; null when the
// bytes are no PNG, or claim more than the overlay decodes at full size.
QImage decodeThumbnail(const QByteArray &bytes)
{
    // The eight-byte PNG signature; anything else is refused before any decoding.
    static const QByteArray PngSignature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(PngSignature))
        return QImage();
    const QSize box = RecentFilesOverlay::ThumbnailSize;
    // The header is read first: a small file may claim a huge picture.
    const QImage picture = CappedImageDecoder::decode(
        bytes, qMax(box.width(), box.height()), RecentFilesOverlay::MaxThumbnailDecodeBytes);
    // A result already within 100 x 60 is kept as it is; a larger one, say 100 x 75, is scaled to
    // fit the box with its proportions kept, to 80 x 60.
    if (picture.isNull() || (picture.width() <= box.width() && picture.height() <= box.height()))
        return picture;
    return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The first "thumbnail.png" entry that decodes as a PNG, at the thumbnail's
// size; null when there is none within the reader's bounds.
QImage readThumbnail(const QString &path)
{
    QFile file;
    if (!RegularFile::open(file, path))
        return QImage();
    QString magic;
    // The cap is the magic's own size, 7 characters x 2 = 14 bytes, so a longer first string is
    // refused unread.
    if (!readEntryName(file, quint32(ContainerMagic.size() * 2), &magic) || magic != ContainerMagic)
        return QImage();
    // The entry count is not used: entries are read until the file ends.
    quint32 count = 0;
    if (!readEntryLength(file, &count))
        return QImage();

    // At most MaxEntriesBeforeThumbnail (16) entries are looked at, and fewer when the file ends
    // first.
    for (int entry = 0; entry < RecentFilesOverlay::MaxEntriesBeforeThumbnail && !file.atEnd(); ++entry) {
        QString name;
        quint32 length = 0;
        // Each entry is a name string, then a 4-byte length, then that many bytes of data.
        if (!readEntryName(file, MaxEntryNameBytes, &name) || !readEntryLength(file, &length))
            return QImage();
        // The assets follow the thumbnail: no thumbnail comes after them.
        if (name.startsWith(AssetEntryPrefix))
            return QImage();
        // A null byte array has no data: it counts as 0 bytes to step over.
        const qint64 size = length == NullEntryLength ? 0 : qint64(length);
        // A length that claims more than is left in the file ends the walk rather than seeking
        // past the end.
        if (size > file.size() - file.pos())
            return QImage();
        // A thumbnail entry over MaxThumbnailBytes is stepped over like any other entry, and the
        // walk goes on.
        if (name == ThumbnailEntry && size <= RecentFilesOverlay::MaxThumbnailBytes) {
            const QByteArray bytes = file.read(size);
            if (bytes.size() == size) {
                QImage picture = decodeThumbnail(bytes);
                if (!picture.isNull())
                    return picture;
            }
            // The read has already moved past the entry, so no seek is needed; a thumbnail that
            // fails to decode lets a later one be tried.
            continue;
        }
        // Stepped over, never read.
        if (!file.seek(file.pos() + size))
            return QImage();
    }
    // Reached after 16 entries or at the end of the file with no usable thumbnail.
    return QImage();
}

} // namespace

RecentFilesOverlay::RecentFilesOverlay(QWidget *parent)
    : QWidget(parent)
    , m_thumbnailReads(std::make_unique<ReadLane>(ThumbnailReadThreads))
{
    setObjectName(QStringLiteral("RecentFilesOverlay"));
    // Takes the keyboard while shown: Escape closes it.
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    // The 40 px of backdrop around the panel is where a press closes the overlay (see
    // mousePressEvent).
    outer->setContentsMargins(40, 40, 40, 40);
    outer->setAlignment(Qt::AlignCenter);

    auto *panel = new QWidget(this);
    // mousePressEvent finds the panel by this name, and the style sheet below selects it by the
    // same name.
    panel->setObjectName(QStringLiteral("overlayContainer"));
    panel->setFixedWidth(PanelWidth);
    panel->setMaximumHeight(PanelMaxHeight);
    panel->setStyleSheet(QStringLiteral("#overlayContainer {  background: rgba(30, 30, 30, 200);  border: 1px solid "
                                        "rgba(255, 255, 255, 15);  border-radius: 20px;}"));
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(20, 20, 20, 20);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Recent Sessions"), panel);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: bold;"));
    auto *close = new QPushButton(QStringLiteral("\u2715"), panel);
    close->setFixedSize(30, 30);
    close->setStyleSheet(QStringLiteral("QPushButton {  background: transparent; color: rgba(255, 255, 255, 100); "
                                        "border: none; font-size: 18px;}QPushButton:hover { color: white; }"));
    // The close button only asks to close; fileSelected is not emitted.
    connect(close, &QPushButton::clicked, this, &RecentFilesOverlay::closeRequested);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(close);
    panelLayout->addLayout(header);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setStyleSheet(QStringLiteral("background: transparent;"));
    m_scrollArea->setAttribute(Qt::WA_TranslucentBackground);

    auto *list = new QWidget;
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    m_listLayout = new QVBoxLayout(list);
    m_listLayout->setSpacing(10);
    // This stretch is removed together with everything else by the first setRecentFiles.
    m_listLayout->addStretch();
    m_scrollArea->setWidget(list);
    panelLayout->addWidget(m_scrollArea);
    outer->addWidget(panel);
}

RecentFilesOverlay::~RecentFilesOverlay() = default;

void RecentFilesOverlay::setRecentFiles(const QStringList &files)
{
    // Removes every item, rows and stretch alike: a spacer has no widget, so deleting its widget
    // deletes nothing. A read still running for a removed row finds its label gone and does
    // nothing.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (files.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("No recent sessions found."));
        empty->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 50); font-style: italic;"));
        empty->setAlignment(Qt::AlignCenter);
        m_listLayout->addWidget(empty);
        return;
    }
    for (const QString &path : files)
        m_listLayout->addWidget(createFileItem(path));
    // The stretch after the rows keeps them packed at the top when there are fewer than the panel
    // can hold.
    m_listLayout->addStretch();
}

QWidget *RecentFilesOverlay::createFileItem(const QString &path)
{
    auto *row = new QWidget;
    row->setFixedHeight(RowHeight);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QWidget:hover {  background: rgba(255, 255, 255, 10);  border-radius: 10px;}"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 5, 10, 5);

    auto *thumbnail = new QLabel(row);
    thumbnail->setObjectName(QStringLiteral("thumbnail"));
    thumbnail->setFixedSize(ThumbnailSize);
    thumbnail->setStyleSheet(QStringLiteral("background: #1d1d1d; border-radius: 5px;"));
    thumbnail->setAlignment(Qt::AlignCenter);
    // The glyph until the thumbnail is read: off the GUI thread, as the
    // project may lie on a share that stopped answering.
    const QString pictureSheet = thumbnail->styleSheet();
    thumbnail->setText(QStringLiteral("\U0001F4C4"));
    thumbnail->setStyleSheet(pictureSheet + QStringLiteral("color: rgba(255, 255, 255, 20); font-size: 24px;"));
    // The label is held through a QPointer: if setRecentFiles deletes the row before the read
    // ends, the queued update sees null and does nothing.
    m_thumbnailReads->read([path, shown = QPointer<QLabel>(thumbnail), pictureSheet] {
        // Runs on one of the lane's threads; a project with no readable thumbnail keeps the glyph.
        const QImage picture = readThumbnail(path);
        if (picture.isNull())
            return;
        // Posted to the application object, which lives on the GUI thread, so the label is touched
        // only there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shown, picture, pictureSheet] {
                if (!shown)
                    return;
                shown->setText(QString());
                shown->setStyleSheet(pictureSheet);
                shown->setPixmap(QPixmap::fromImage(picture));
            },
            Qt::QueuedConnection);
    });

    auto *texts = new QVBoxLayout;
    auto *name = new QLabel(QFileInfo(path).fileName(), row);
    name->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 14px;"));
    auto *full = new QLabel(path, row);
    full->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 120); font-size: 11px;"));
    texts->addWidget(name);
    texts->addWidget(full);

    layout->addWidget(thumbnail);
    layout->addLayout(texts, 1);

    // The overlay filters each row's events so that eventFilter can turn a release into a
    // selection; the properties below mark the object as a row and carry the path it opens.
    row->installEventFilter(this);
    row->setProperty("filePath", path);
    row->setProperty("isRecentItem", true);
    return row;
}

QList<QWidget *> RecentFilesOverlay::rows() const
{
    QList<QWidget *> result;
    // Walks the layout's items and skips the stretch and the empty-list label, which lack the
    // isRecentItem flag.
    for (int i = 0; i < m_listLayout->count(); ++i) {
        QWidget *widget = m_listLayout->itemAt(i)->widget();
        if (widget && widget->property("isRecentItem").toBool())
            result.append(widget);
    }
    return result;
}

// Unlike createFileItem, this reads on the calling thread and blocks for as long as the file
// takes.
QPixmap RecentFilesOverlay::loadThumbnail(const QString &path) { return QPixmap::fromImage(readThumbnail(path)); }

bool RecentFilesOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->property("isRecentItem").toBool()) {
        const QString path = watched->property("filePath").toString();
        // A row without a path is passed on unhandled.
        if (!path.isEmpty()) {
            Q_EMIT fileSelected(path);
            Q_EMIT closeRequested();
            // The release is consumed so the row gets nothing more of it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RecentFilesOverlay::mousePressEvent(QMouseEvent *event)
{
    auto *panel = findChild<QWidget *>(QStringLiteral("overlayContainer"));
    // The panel is a direct child, so its geometry is in this widget's coordinates; a press inside
    // it, on a row or the scroll bar, closes nothing.
    if (panel && !panel->geometry().contains(event->position().toPoint()))
        Q_EMIT closeRequested();
    QWidget::mousePressEvent(event);
}

void RecentFilesOverlay::keyPressEvent(QKeyEvent *event)
{
    // Only a bare Escape closes the overlay; Escape with a modifier goes on to QWidget's handling.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Q_EMIT closeRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecentFilesOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Focus is taken on showing, so Escape reaches keyPressEvent without a click first.
    setFocus(Qt::OtherFocusReason);
}

void RecentFilesOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Black at alpha 150 over the whole overlay dims the window beneath it; the panel paints its
    // own background from its style sheet.
    painter.fillRect(rect(), QColor(0, 0, 0, 150));
}
