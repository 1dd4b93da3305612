// SPDX-License-Identifier: MIT
#pragma once

#include "items/HeldPicture.h"
#include "menus/ExportOptions.h"
#include "menus/ImageExporter.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class ImageItem;

// Writes the pictures an export chose, in their order, each as soon as it is
// ready: a picture that the picture memory let go is made again first, off
// the GUI thread (HeldPicture::Hold), and only a few are held for the export
// at a time (together at most a quarter of the picture memory's capacity,
// and at least one), so that exporting every picture of a large board holds
// no more than that. An image deleted meanwhile is left out.
//
// GUI thread only.
class ImageExportRun : public QObject
{
    Q_OBJECT

public:
    ImageExportRun(QList<QPointer<ImageItem>> chosen, const ImageExporter &exporter, const ExportOptions &options,
        const QString &folder, QObject *parent = nullptr);
    ~ImageExportRun() override;

    // Writes what is ready now and asks for the rest; finished comes once
    // the last picture is written (before this returns when all were ready).
    void advance();
    // Writes nothing more; what is written stays.
    void cancel();

    bool isDone() const { return m_done; }
    int written() const { return m_next; }
    int total() const { return int(m_chosen.size()); }
    // The pictures written, and those that could not be.
    const ImageExporter::Result &result() const { return m_run.result(); }

Q_SIGNALS:
    void progressed(int written);
    void finished();

private:
    bool isReady(int index) const;
    qint64 pictureBytes(int index) const;

    const QList<QPointer<ImageItem>> m_chosen;
    ImageExporter::Run m_run;
    // Pictures held for the export, by their index, from m_next on.
    std::map<int, std::unique_ptr<HeldPicture::Hold>> m_holds;
    int m_next = 0;
    int m_windowEnd = 0;
    bool m_done = false;
    bool m_advancing = false;
};
