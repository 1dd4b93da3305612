// SPDX-License-Identifier: MIT
// Keeps a board of images in a static of its own, made before anything the
// images make for themselves, as a benchmark keeps the board it measures
// from one run to the next: the board then goes after the application
// object and after every static the images' pictures made on their way (the
// images sharing a picture, their reduced copies, those made when painted).
// The program must still end cleanly; the exit code tells how far it got.
#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>

#include <memory>

int main(int argc, char *argv[])
{
    static std::unique_ptr<CanvasScene> board;
    static QTemporaryDir dir;
    {
        QApplication app(argc, argv);
        board = std::make_unique<CanvasScene>();
        QImage picture(900, 700, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        const QString file = dir.filePath(QStringLiteral("picture.png"));
        if (!picture.save(file))
            return 2;
        const QPixmap pixmap = QPixmap::fromImage(picture);
        QList<ImageItem *> images { new ImageItem(pixmap), new ImageItem(pixmap),
            new ImageItem(file, QString(), PictureReader::decodePicture(file, QString())),
            new ImageItem(file, QString()) };
        images.append(images.first()->clone());
        for (ImageItem *image : std::as_const(images)) {
            board->addItem(image);
            // Drawn at a third: a copy of one halving is made for it.
            QImage shown(400, 400, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&shown);
            painter.scale(0.3, 0.3);
            QStyleOptionGraphicsItem option;
            image->paint(&painter, &option, nullptr);
        }
        if (images.first()->reducedCopy(1).isNull())
            return 3;
    }
    return 0;
}
