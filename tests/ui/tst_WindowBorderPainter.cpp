// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/WindowBorderPainter.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>

namespace {

QImage painted(const QColor &background, bool glass, const QSize &size = QSize(60, 40))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    WindowBorderPainter::paint(painter, image.rect(), glass);
    painter.end();
    return image;
}

} // namespace

class TestWindowBorderPainter : public QObject
{
    Q_OBJECT

private:
    static bool near(const QColor &a, const QColor &b)
    {
        return qAbs(a.alpha() - b.alpha()) <= 1 && qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1
            && qAbs(a.blue() - b.blue()) <= 1;
    }

    // Every pixel of the outermost line carries the border, and none further
    // in. The antialiased corners come out a little lighter but still in the
    // border's colour.
    static void verifyBorderOnOutermostLine(const QImage &image, const QColor &inside)
    {
        const QColor border = WindowBorderPainter::borderColor();
        const int w = image.width();
        const int h = image.height();
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                const bool corner = (x == 0 || x == w - 1) && (y == 0 || y == h - 1);
                const QColor pixel = image.pixelColor(x, y);
                QColor expected = edge ? border : inside;
                if (corner) {
                    QVERIFY2(pixel.alpha() > 150, qPrintable(QString::number(pixel.alpha())));
                    expected.setAlpha(pixel.alpha());
                }
                QVERIFY2(near(pixel, expected),
                    qPrintable(QStringLiteral("pixel %1,%2 is %3 alpha %4, expected %5 alpha %6")
                                   .arg(x)
                                   .arg(y)
                                   .arg(pixel.name())
                                   .arg(pixel.alpha())
                                   .arg(expected.name())
                                   .arg(expected.alpha())));
            }
        }
    }

private Q_SLOTS:
    void borderColour()
    {
        const QColor border = WindowBorderPainter::borderColor();
        QCOMPARE(border.name(), QStringLiteral("#303043"));
        QCOMPARE(border.alpha(), 204);
    }

    // Outside glass mode the window's own background stays as it was.
    void opaqueWindow()
    {
        const QImage image = painted(Qt::transparent, false);
        verifyBorderOnOutermostLine(image, QColor(0, 0, 0, 0));
    }

    // Glass replaces what was painted with black at alpha 1, then draws the border.
    void glassWindow()
    {
        const QImage image = painted(QColor(200, 30, 30), true);
        verifyBorderOnOutermostLine(image, QColor(0, 0, 0, WindowBorderPainter::GlassAlpha));
    }

    void inactivePainterDrawsNothing()
    {
        QPainter painter;
        // Any call on an inactive painter would warn.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        WindowBorderPainter::paint(painter, QRect(0, 0, 10, 10), true);
        QVERIFY(!painter.isActive());
    }

    // The painter is handed back as it came.
    void painterStateIsRestored()
    {
        QImage image(20, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::green, 3));
        WindowBorderPainter::paint(painter, image.rect(), true);
        QCOMPARE(painter.pen().color(), QColor(Qt::green));
        QCOMPARE(painter.pen().widthF(), 3.0);
        QCOMPARE(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
        QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
    }
};

VESK_TEST_MAIN(TestWindowBorderPainter)
#include "tst_WindowBorderPainter.moc"
