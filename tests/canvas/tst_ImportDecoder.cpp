// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/ImportDecoder.h"
#include "items/ImageItem.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

class TestImportDecoder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QSize &size, const QColor &color, const char *format = nullptr)
    {
        const QString path = m_dir.filePath(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        if (!image.save(path, format))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QString writeBytes(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    void decodesEachStillPictureInItsPlace()
    {
        const QStringList files {
            write(QStringLiteral("a.png"), QSize(30, 20), Qt::red),
            writeBytes(QStringLiteral("b.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"),
            write(QStringLiteral("c.jpg"), QSize(3200, 1000), Qt::blue),
            writeBytes(QStringLiteral("d.gif"),
                QByteArray::fromHex(
                    "4749463839610100010080000000000000ffffff21f90401000000002c00000000010001000002024401003b")),
            writeBytes(QStringLiteral("e.pdf"), "%PDF-1.4"),
            writeBytes(QStringLiteral("f.png"), "not a picture"),
            // A suffix that lies: read by content, as the item does.
            write(QStringLiteral("g.jpg"), QSize(5, 6), Qt::yellow, "PNG"),
            m_dir.filePath(QStringLiteral("missing.png")),
        };
        const QList<QImage> pictures = ImportDecoder::decodeStills(files);
        QCOMPARE(pictures.size(), files.size());
        QCOMPARE(pictures.at(0).size(), QSize(30, 20));
        QCOMPARE(QColor(pictures.at(0).pixel(0, 0)), QColor(Qt::red));
        QVERIFY(pictures.at(1).isNull()); // the SVG item reads its own file
        QCOMPARE(pictures.at(2).size(), QSize(1600, 500)); // capped as the item caps it
        QVERIFY(pictures.at(3).isNull()); // animated pictures are the item's
        QVERIFY(pictures.at(4).isNull());
        QVERIFY(pictures.at(5).isNull());
        QCOMPARE(pictures.at(6).size(), QSize(5, 6));
        QVERIFY(pictures.at(7).isNull());

        QVERIFY(ImportDecoder::decodeStills({}).isEmpty());
        QCOMPARE(ImportDecoder::decodeStills({ files.at(0) }).first().size(), QSize(30, 20));
    }

    void itemFromADecodedPictureMatchesTheFileItem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("decodable");
        QTest::newRow("png") << "p.png" << true;
        QTest::newRow("unreadable") << "u.png" << false;
    }

    void itemFromADecodedPictureMatchesTheFileItem()
    {
        QFETCH(QString, name);
        QFETCH(bool, decodable);
        const QString path = decodable ? write(name, QSize(40, 10), Qt::cyan) : writeBytes(name, "garbage");
        const QImage decoded = ImageItem::decodeStill(path, QString());
        QCOMPARE(decoded.isNull(), !decodable);

        ImageItem fromFile(path, QString());
        ImageItem fromPicture(path, QString(), decoded);
        QCOMPARE(fromPicture.imagePath(), path);
        QCOMPARE(fromPicture.pixmap().size(), fromFile.pixmap().size());
        QCOMPARE(fromPicture.displayRect(), fromFile.displayRect());
        QCOMPARE(fromPicture.pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            fromFile.pixmap().toImage().convertToFormat(QImage::Format_RGB32));
    }
};

VESK_TEST_MAIN(TestImportDecoder)
#include "tst_ImportDecoder.moc"
