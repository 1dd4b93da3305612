// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <memory>

class QScrollArea;
class QVBoxLayout;
class ReadLane;

// The "Recent Sessions" layer over the whole main window: a dimmed backdrop
// with a centred panel that lists one row per recent project (thumbnail,
// file name, full path), newest first. A click on a row (any button) emits
// fileSelected and then closeRequested; the close button, a press on the
// backdrop outside the panel and Escape emit closeRequested. Shown, it takes
// the keyboard. The window hides the
// overlay and opens the chosen path.
//
// Thumbnails are read straight out of the project containers, off the GUI
// thread (a project on a share that stopped answering holds one of the
// overlay's read threads, never the window) and bounded: only regular files
// are opened (a FIFO in the list would block), entries are stepped over by
// their lengths without being read, and the walk ends at the first asset
// entry (the thumbnail is packed before the assets) or after a few entries.
// A thumbnail's size is read from its header first; it is decoded once, and
// only when it needs no more than MaxThumbnailDecodeBytes at full size, and
// kept at ThumbnailSize. A row shows the placeholder glyph until its
// thumbnail has come, and for good when the project has none readable.
class RecentFilesOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PanelWidth = 600;
    static constexpr int PanelMaxHeight = 500;
    static constexpr int RowHeight = 80;
    // What the thumbnail reader is prepared to read.
    static constexpr qint64 MaxThumbnailBytes = 16 * 1024 * 1024;
    // A thumbnail is a small preview: a picture that claims more than this
    // at full size (2048 x 2048 in 32-bit colour) is not decoded at all.
    static constexpr qint64 MaxThumbnailDecodeBytes = qint64(16) << 20;
    // The box a row shows its thumbnail in.
    static constexpr QSize ThumbnailSize { 100, 60 };
    static constexpr int MaxEntriesBeforeThumbnail = 16;
    // Threads the thumbnails are read on.
    static constexpr int ThumbnailReadThreads = 2;

    explicit RecentFilesOverlay(QWidget *parent = nullptr);
    ~RecentFilesOverlay() override;

    // Replaces the rows; an empty list shows "No recent sessions found.".
    void setRecentFiles(const QStringList &files);
    QWidget *createFileItem(const QString &path);
    // The project's thumbnail fitted into ThumbnailSize, null when it has
    // none that can be read. Reads the file where it is called.
    static QPixmap loadThumbnail(const QString &path);

    // The rows, top to bottom.
    QList<QWidget *> rows() const;

Q_SIGNALS:
    void fileSelected(const QString &path);
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_listLayout = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    std::unique_ptr<ReadLane> m_thumbnailReads;
};
