// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/panels/ModernToolButton.h"

// Tests ModernToolButton: its fixed size and checkable state, the glyph each kind paints, and the
// violet fill once it is checked. Each check samples single pixels from an offscreen render.
class TestModernToolButton : public QObject
{
    Q_OBJECT

private:
    // Paints the widget into an image without showing it, so the tests can read single pixels of
    // what the button draws.
    static QImage rendered(QWidget &widget)
    {
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        // The image starts fully transparent, so any pixel the button leaves unpainted reads alpha
        // 0. Both the "clear" rows of glyphs_data and the unchecked background check depend on
        // this.
        image.fill(Qt::transparent);
        // Only DrawChildren is passed, not DrawWindowBackground, so no window background fills the
        // image. Whatever shows up there was painted by the button itself.
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

private Q_SLOTS:
    void isASmallCheckableButton()
    {
        ModernToolButton button(ModernToolButton::Ellipse);
        // The enum value must be 4 because glyphs_data passes raw ints, and its ellipse rows use
        // 4.
        QCOMPARE(button.kind(), 4);
        QVERIFY(button.isCheckable());
        QVERIFY(!button.isChecked());
        QCOMPARE(button.minimumSize(), QSize(26, 26));
        // Equal minimum and maximum pin the button at 26 x 26, the grid on which every glyph point
        // in glyphs_data is chosen.
        QCOMPARE(button.maximumSize(), QSize(26, 26));
        // This is the checked colour that litButtonTurnsViolet later reads back from a rendered
        // pixel.
        QVERIFY(button.styleSheet().contains(QLatin1String("QPushButton:checked { background-color: #6200ee;")));
    }

    // Points where a glyph has ink (alpha above 60) or must be clear (below
    // 20), on the 26 x 26 grid with its 8 px margin.
    void glyphs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("inked");
        QTest::newRow("pencil: dot at the upper end") << 0 << QPoint(17, 8) << true;
        QTest::newRow("pencil: curve starts low left") << 0 << QPoint(8, 18) << true;
        QTest::newRow("eraser: upper half filled") << 1 << QPoint(14, 10) << true;
        QTest::newRow("eraser: lower half open") << 1 << QPoint(14, 15) << false;
        QTest::newRow("arrow: shaft") << 2 << QPoint(13, 13) << true;
        QTest::newRow("arrow: head") << 2 << QPoint(12, 11) << true;
        QTest::newRow("rectangle: edge") << 3 << QPoint(8, 13) << true;
        QTest::newRow("rectangle: open inside") << 3 << QPoint(13, 13) << false;
        QTest::newRow("ellipse: edge") << 4 << QPoint(9, 13) << true;
        QTest::newRow("ellipse: open inside") << 4 << QPoint(13, 13) << false;
        QTest::newRow("straight line: through the centre") << 5 << QPoint(13, 13) << true;
        QTest::newRow("straight line: no head") << 5 << QPoint(12, 11) << false;
        QTest::newRow("fill: filled inside") << 6 << QPoint(13, 13) << true;
        // Kind 7 is past the last glyph (6), so the centre must stay transparent.
        QTest::newRow("unknown kind: nothing") << 7 << QPoint(13, 13) << false;
    }

    void glyphs()
    {
        QFETCH(int, kind);
        QFETCH(QPoint, at);
        QFETCH(bool, inked);
        ModernToolButton button(kind);
        const QImage image = rendered(button);
        const int alpha = qAlpha(image.pixel(at));
        // Alpha between 20 and 60 satisfies neither branch. That keeps anti-aliased edge pixels
        // from counting either way. A failure prints the alpha that was read.
        QVERIFY2(inked ? alpha > 60 : alpha < 20, qPrintable(QString::number(alpha)));
        if (inked) {
            const QColor ink = image.pixelColor(at);
            QVERIFY(ink.red() > 200 && ink.green() > 200 && ink.blue() > 200); // white
        }
    }

    void litButtonTurnsViolet()
    {
        ModernToolButton button(ModernToolButton::Pencil);
        // x = 3 lies left of the 8 px glyph margin.
        const QPoint background(3, 20); // inside the border, away from the glyph
        QCOMPARE(qAlpha(rendered(button).pixel(background)), 0);
        button.setChecked(true);
        // Once checked, the checked style paints the whole background opaque #6200ee, so the same
        // point reads exactly that colour.
        QCOMPARE(rendered(button).pixelColor(background), QColor(0x62, 0x00, 0xee));
    }
};

VESK_TEST_MAIN(TestModernToolButton)
#include "tst_ModernToolButton.moc"
