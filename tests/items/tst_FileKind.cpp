// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestFiles.h"
#include "items/FileKind.h"

#include <QTemporaryDir>

// Lets FileKind::Kind be used as a QTest data column.
Q_DECLARE_METATYPE(FileKind::Kind)

// The one place that tells what a file is: the import's choice of item and
// the word an image is read by.
class TestFileKind : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the part after the last dot in the file's own name decides, whatever its case. A dot in
    // a folder name, or a name with no suffix, gives Image.
    void importedFileBecomes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FileKind::Kind>("kind");
        QTest::newRow("svg") << "/in/mark.svg" << FileKind::Svg;
        QTest::newRow("upper-case svg") << "/in/MARK.SVG" << FileKind::Svg;
        QTest::newRow("pdf") << "/in/book.Pdf" << FileKind::Pdf;
        QTest::newRow("the last dot counts") << "/in/scan.pdf.png" << FileKind::Image;
        QTest::newRow("picture") << "/in/photo.jpeg" << FileKind::Image;
        QTest::newRow("board file") << "/in/board.vesk" << FileKind::Image;
        QTest::newRow("no suffix") << "/in/svg" << FileKind::Image;
        QTest::newRow("dotted folder") << "/in/shapes.svg/drawing" << FileKind::Image;
    }

    void importedFileBecomes()
    {
        QFETCH(QString, path);
        QFETCH(FileKind::Kind, kind);
        QCOMPARE(FileKind::of(path), kind);
    }

    // The suffix first, then the hint, then the header.
    void formatWord_data()
    {
        // A suffix wins over the hint and the header, so a.TIFF gives tiff although the hint says
        // png and the bytes begin like a PNG.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("word");
        QTest::newRow("suffix over hint and header") << "a.TIFF"
                                                     << "png" << QByteArray("\x89PNG") << "tiff";
        // The hint's leading dot is dropped and its case lowered, and it wins over the GIF header
        // in the bytes.
        QTest::newRow("hint with its dot") << "a"
                                           << ".JPG" << QByteArray("GIF89a") << "jpg";
        // The explicit length 6 keeps the embedded zero byte, which a plain string literal would
        // end at.
        QTest::newRow("psd header") << "a"
                                    << "" << QByteArray("8BPS\0\1", 6) << "psd";
        QTest::newRow("png header") << "a"
                                    << "" << QByteArray("\x89PNG\r\n") << "png";
        QTest::newRow("jpeg header") << "a"
                                     << "" << QByteArray("\xff\xd8\xff\xe0") << "jpg";
        QTest::newRow("gif header") << "a"
                                    << "" << QByteArray("GIF87a") << "gif";
        // A header that matches none of the known starts gives an empty word, not a guess.
        QTest::newRow("unknown header") << "a"
                                        << "" << QByteArray("RIFF") << "";
        // Two bytes are too short to match the four-byte PSD start, so the word is empty.
        QTest::newRow("short file") << "a"
                                    << "" << QByteArray("8B") << "";
    }

    void formatWord()
    {
        QFETCH(QString, name);
        QFETCH(QString, hint);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, word);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // Each row writes its bytes under its own name in a fresh temporary folder, so the suffix
        // rule sees the row's name.
        QVERIFY(Fixture::writeFile(path, bytes));
        QCOMPARE(FileKind::formatWord(path, hint), word);
    }

    void unreadableFileHasNoHeaderFormat()
    {
        // The warning from the failed open is expected and swallowed; if it never comes, the test
        // fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to open file for header check")));
        QCOMPARE(FileKind::formatWord(QStringLiteral("/nonexistent/vesk/picture"), QString()), QString());
    }
};

VESK_TEST_MAIN(TestFileKind)
#include "tst_FileKind.moc"
