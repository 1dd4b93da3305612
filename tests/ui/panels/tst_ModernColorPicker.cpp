// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "../OverlayProbe.h"
#include "settings/SettingsManager.h"
#include "ui/panels/ModernColorPicker.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

namespace {

// Upper-case #AARRGGBB, the same form the hex field shows, so colours compare with literals like
// "#FFFFFFFF".
QString argb(const QColor &color) { return color.name(QColor::HexArgb).toUpper(); }

// Sends the event synchronously with explicit button and held-buttons state, so a move can carry a
// held right or left button, which the drag checks need.
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), target->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestModernColorPicker : public QObject
{
    Q_OBJECT

private:
    // Owns the parent canvas; the picker is its child and is deleted when this is reset.
    std::unique_ptr<OverlayProbe::Canvas> m_canvas;
    ModernColorPicker *m_picker = nullptr;

    // Assumes the picker has exactly one line edit (the hex field) and one slider (alpha).
    QLineEdit *hexEdit() const { return m_picker->findChild<QLineEdit *>(); }
    QSlider *alphaSlider() const { return m_picker->findChild<QSlider *>(); }

    QPushButton *buttonWithText(const QString &text) const
    {
        const auto buttons = m_picker->findChildren<QPushButton *>();
        for (QPushButton *b : buttons) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    // Swatches are the text-less buttons; matching is on the exact stylesheet text, so case
    // matters, e.g. "#FF0000" but "#c084fc".
    QPushButton *swatch(const QString &color) const
    {
        const auto buttons = m_picker->findChildren<QPushButton *>();
        for (QPushButton *b : buttons) {
            if (b->text().isEmpty() && b->styleSheet().startsWith(QStringLiteral("background: ") + color + ';'))
                return b;
        }
        return nullptr;
    }

    // The release carries no held buttons, as a real click would after letting go.
    void press(const QPoint &pos, Qt::MouseButton button = Qt::LeftButton)
    {
        sendMouse(m_picker, QEvent::MouseButtonPress, pos, button, button);
        sendMouse(m_picker, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
    }

    // setText does not emit editingFinished, so the signal is emitted by hand to make the picker
    // parse the text as if editing had ended.
    void typeHex(const QString &text)
    {
        hexEdit()->setText(text);
        Q_EMIT hexEdit()->editingFinished();
    }

private Q_SLOTS:
    void init()
    {
        // Dark mode is set before construction, so every picker is built under the same theme.
        SettingsManager::instance()->setDarkMode(true);
        m_canvas = std::make_unique<OverlayProbe::Canvas>();
        m_picker = new ModernColorPicker(m_canvas.get());
    }

    void cleanup()
    {
        m_canvas.reset();
        // The picker was deleted with the canvas, so the pointer is cleared to avoid reusing it.
        m_picker = nullptr;
    }

    void construction()
    {
        QCOMPARE(m_picker->objectName(), QStringLiteral("ModernColorPicker"));
        QCOMPARE(m_picker->size(), QSize(280, 500));
        QVERIFY(!m_picker->isWindow());
        QCOMPARE(argb(m_picker->color()), QStringLiteral("#FFFFFFFF"));
        QCOMPARE(hexEdit()->text(), QStringLiteral("#FFFFFFFF"));
        QCOMPARE(hexEdit()->maxLength(), 9);
        QCOMPARE(alphaSlider()->value(), 255);
        QCOMPARE(alphaSlider()->maximum(), 255);

        QStringList swatches;
        const auto buttons = m_picker->findChildren<QPushButton *>();
        for (QPushButton *b : buttons) {
            if (b->text().isEmpty()) {
                QCOMPARE(b->size(), QSize(24, 24));
                // section(';', 0, 0) keeps "background: #FFFFFF" and mid(12) drops the
                // 12-character "background: ", leaving "#FFFFFF".
                swatches << b->styleSheet().section(';', 0, 0).mid(12);
            }
        }
        QCOMPARE(swatches.size(), 24);
        QCOMPARE(swatches.first(), QStringLiteral("#FFFFFF"));
        QCOMPARE(swatches.at(8), QStringLiteral("#00FF00"));
        QCOMPARE(swatches.last(), QStringLiteral("#c084fc"));
        QVERIFY(buttonWithText(QStringLiteral("Cancel")));
        QVERIFY(buttonWithText(QStringLiteral("Apply")));

        // The painted field and strip lie in the gap the layout leaves for them.
        m_canvas->resize(400, 600);
        m_canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));
        // svRect and hueRect are the field and strip the picker paints; no label or the hex field
        // may overlap them.
        const QRect painted = m_picker->svRect().united(m_picker->hueRect());
        const auto labels = m_picker->findChildren<QLabel *>();
        for (const QLabel *label : labels)
            QVERIFY2(!label->geometry().intersects(painted), qPrintable(label->text()));
        QVERIFY(!hexEdit()->geometry().intersects(painted));
    }

    // first is an optional earlier press, with (-1, -1) meaning none; in the field, saturation is
    // (x - 15) / 250 and value is 1 - (y - 45) / 120, so (264, 164) gives 249/250 and 1/120, and
    // (15, 75) gives 0 and 0.75.
    void pickPositions_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QPoint>("first");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("saturation");
        QTest::addColumn<double>("value");
        const QPoint none(-1, -1);
        // Field: left 15, top 45, 250 x 120. Strip: left 15, top 175, 250 x 16.
        QTest::newRow("field, top left pixel: white")
            << "#ff3366" << none << QPoint(15, 45) << 345.0 / 360 << 0.0 << 1.0;
        QTest::newRow("field, last row and column")
            << "#ffffff" << none << QPoint(264, 164) << 0.0 << 249.0 / 250 << 1.0 / 120;
        QTest::newRow("field from a grey: hue 0") << "#808080" << none << QPoint(140, 45) << 0.0 << 0.5 << 1.0;
        QTest::newRow("field keeps the colour's hue") << "#0000ff" << none << QPoint(140, 105) << 2.0 / 3 << 0.5 << 0.5;
        QTest::newRow("strip, left end: hue 0") << "#00ff00" << none << QPoint(15, 180) << 0.0 << 1.0 << 1.0;
        QTest::newRow("strip, right end: hue 0.99") << "#00ff00" << none << QPoint(264, 190) << 0.99 << 1.0 << 1.0;
        QTest::newRow("strip keeps saturation and value")
            << "#804040" << none << QPoint(140, 180) << 0.5 << 0.5 << 128.0 / 255;
        QTest::newRow("after the strip, the field keeps its hue at zero saturation")
            << "#ffffff" << QPoint(140, 180) << QPoint(15, 75) << 0.5 << 0.0 << 0.75;
    }

    void pickPositions()
    {
        QFETCH(QString, start);
        QFETCH(QPoint, first);
        QFETCH(QPoint, pos);
        QFETCH(double, hue);
        QFETCH(double, saturation);
        QFETCH(double, value);

        m_picker->setColor(QColor::fromString(start));
        if (first.x() >= 0)
            press(first);
        // The spy is created after setup, so only the measured press is counted.
        QSignalSpy changed(m_picker, &ModernColorPicker::colorChanged);
        press(pos);
        QCOMPARE(changed.size(), 1);
        const QColor picked = m_picker->color();
        QCOMPARE(changed.first().first().value<QColor>(), picked);
        QCOMPARE(picked.alpha(), 255);
        // The picker's own hue() is checked because a colour with zero saturation has no hue in
        // QColor (hsvHueF returns -1), yet the picker must keep one.
        QVERIFY2(qAbs(m_picker->hue() - hue) < 0.002, qPrintable(QString::number(m_picker->hue())));
        QVERIFY2(qAbs(picked.hsvSaturationF() - saturation) < 0.002, qPrintable(argb(picked)));
        QVERIFY2(qAbs(picked.valueF() - value) < 0.002, qPrintable(argb(picked)));
        QCOMPARE(hexEdit()->text(), argb(picked));

        // The next pick in the field goes on in that hue, also from a grey.
        press(QPoint(140, 45));
        QVERIFY2(qAbs(m_picker->color().hsvHueF() - hue) < 0.002, qPrintable(argb(m_picker->color())));
    }

    // A grey has no hue: whatever hue was picked before, a grey swatch, a
    // grey typed in or a grey start colour shows hue 0, and the next pick in
    // the field is red-tinted.
    void greysShowHueZero()
    {
        // Samples the painted field just inside its right edge, 50 pixels down, where saturation
        // is near full, so the pixel's tint shows which hue the field is painted in.
        const auto fieldCorner = [this]() {
            const QImage shot = m_picker->grab().toImage();
            return shot.pixelColor(m_picker->svRect().right() - 1, m_picker->svRect().top() + 50);
        };
        m_canvas->resize(400, 600);
        m_canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));

        press(QPoint(140, 180)); // hue 0.5 on the strip
        QVERIFY(qAbs(m_picker->hue() - 0.5) < 0.002);
        const QColor cyanish = fieldCorner();
        QVERIFY2(cyanish.red() < 90 && cyanish.green() > 80 && qAbs(cyanish.green() - cyanish.blue()) < 20,
            qPrintable(cyanish.name()));

        // Each grey set by setColor resets the kept hue to 0.
        for (const char *grey : { "#808080", "#000000", "#ffffff" }) {
            m_picker->setColor(QColor::fromString(grey));
            QCOMPARE(m_picker->hue(), 0.0f);
        }
        // Before each grey input the hue is moved back to 0.5 on the strip, so every reset to 0 is
        // observed separately.
        press(QPoint(140, 180));
        QTest::mouseClick(swatch(QStringLiteral("#808080")), Qt::LeftButton);
        QCOMPARE(m_picker->hue(), 0.0f);
        press(QPoint(140, 180));
        typeHex(QStringLiteral("#FF404040"));
        QCOMPARE(m_picker->hue(), 0.0f);
        // (264, 45) is nearly full saturation at value 1, so the colour has a real hue, and it
        // must be 0 (red).
        press(QPoint(265 - 1, 45));
        QCOMPARE(m_picker->color().hsvHueF(), 0.0f);

        m_picker->setColor(QColor(128, 128, 128));
        const QColor reddish = fieldCorner();
        QVERIFY2(reddish.red() > 100 && reddish.green() < 20 && reddish.blue() < 20, qPrintable(reddish.name()));
    }

    void pointerOutsideTheFieldAndStrip()
    {
        m_picker->setColor(QColor(10, 200, 30));
        QSignalSpy changed(m_picker, &ModernColorPicker::colorChanged);
        const QColor before = m_picker->color();

        // A press beside the field does nothing.
        press(QPoint(5, 100));
        // y 170 falls between the field's last row 164 and the strip's top at 175.
        press(QPoint(140, 170)); // the gap between field and strip
        QCOMPARE(changed.size(), 0);

        // A right press picks; a right drag does not.
        press(QPoint(140, 45), Qt::RightButton);
        QCOMPARE(changed.size(), 1);
        const QColor rightPick = m_picker->color();
        QVERIFY(rightPick != before);
        sendMouse(m_picker, QEvent::MouseMove, QPoint(200, 100), Qt::NoButton, Qt::RightButton);
        QCOMPARE(changed.size(), 1);

        // A left drag from the field out over the panel keeps the last colour
        // inside, and still announces every move.
        sendMouse(m_picker, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
        const QColor inside = m_picker->color();
        sendMouse(m_picker, QEvent::MouseMove, QPoint(100, 300), Qt::NoButton, Qt::LeftButton);
        sendMouse(m_picker, QEvent::MouseMove, QPoint(270, 300), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(changed.size(), 4);
        QCOMPARE(m_picker->color(), inside);
        // Ends the left drag so no button state lingers.
        sendMouse(m_picker, QEvent::MouseButtonRelease, QPoint(270, 300), Qt::LeftButton, Qt::NoButton);
    }

    void hexField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("slider");
        // Each row starts from QColor(0x33, 0x66, 0xff, 77), i.e. #4D3366FF since 77 is 0x4D;
        // unparsable or empty input leaves the colour and the slider at 77, and keeps the typed
        // text.
        QTest::newRow("alpha first") << "#80ff0000"
                                     << "#80FF0000"
                                     << "#80FF0000" << 128;
        QTest::newRow("six digits: opaque") << "#00ff00"
                                            << "#FF00FF00"
                                            << "#FF00FF00" << 255;
        QTest::newRow("three digits") << "#abc"
                                      << "#FFAABBCC"
                                      << "#FFAABBCC" << 255;
        QTest::newRow("a colour name") << "red"
                                       << "#FFFF0000"
                                       << "#FFFF0000" << 255;
        QTest::newRow("no colour: nothing changes, the text stays") << "#12345g"
                                                                    << "#4D3366FF"
                                                                    << "#12345g" << 77;
        QTest::newRow("empty: nothing changes") << ""
                                                << "#4D3366FF"
                                                << "" << 77;
    }

    void hexField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, color);
        QFETCH(QString, text);
        QFETCH(int, slider);
        m_picker->setColor(QColor(0x33, 0x66, 0xff, 77));
        QSignalSpy changed(m_picker, &ModernColorPicker::colorChanged);

        typeHex(typed);
        QCOMPARE(argb(m_picker->color()), color);
        QCOMPARE(hexEdit()->text(), text);
        QCOMPARE(alphaSlider()->value(), slider);
        // No signal is expected exactly when the expected colour equals the start colour.
        QCOMPARE(changed.size(), color == QLatin1String("#4D3366FF") ? 0 : 1);
    }

    void swatchesAndTheAlphaSlider()
    {
        QSignalSpy changed(m_picker, &ModernColorPicker::colorChanged);
        // Alpha 100 is 0x64, so the default white becomes #64FFFFFF.
        alphaSlider()->setValue(100);
        QCOMPARE(argb(m_picker->color()), QStringLiteral("#64FFFFFF"));
        // A swatch keeps the slider's alpha and replaces only the RGB part.
        swatch(QStringLiteral("#FF0000"))->click();
        QCOMPARE(argb(m_picker->color()), QStringLiteral("#64FF0000"));
        QCOMPARE(hexEdit()->text(), QStringLiteral("#64FF0000"));

        // A pick takes the slider's alpha too.
        press(QPoint(264, 45));
        QCOMPARE(m_picker->color().alpha(), 100);

        alphaSlider()->setValue(0);
        QVERIFY(hexEdit()->text().startsWith(QStringLiteral("#00")));
        QCOMPARE(m_picker->color().alpha(), 0);
        // Four emissions: slider to 100, the swatch, the field press and slider to 0.
        QCOMPARE(changed.size(), 4);

        // An invalid colour is ignored altogether.
        m_picker->setColor(QColor());
        QCOMPARE(changed.size(), 4);
        QCOMPARE(m_picker->color().alpha(), 0);
    }

    void applyAndCancel()
    {
        m_canvas->resize(400, 600);
        m_canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));
        QSignalSpy selected(m_picker, &ModernColorPicker::colorSelected);

        m_picker->setColor(QColor(1, 2, 3, 4));
        // Cancel hides the picker without announcing a selection.
        buttonWithText(QStringLiteral("Cancel"))->click();
        QVERIFY(m_picker->isHidden());
        QCOMPARE(selected.size(), 0);

        m_picker->show();
        buttonWithText(QStringLiteral("Apply"))->click();
        QVERIFY(m_picker->isHidden());
        QCOMPARE(selected.size(), 1);
        // Apply hides the picker and sends the current colour with its alpha, here 4.
        QCOMPARE(selected.first().first().value<QColor>(), QColor(1, 2, 3, 4));
    }

    void pressesStayOnThePanel()
    {
        m_canvas->resize(400, 600);
        m_canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));
        // The picker is moved away from the canvas origin, so its presses fall at canvas points
        // other than their local coordinates.
        m_picker->move(50, 50);
        for (const QPoint &pos : { QPoint(5, 5), QPoint(140, 100), QPoint(20, 20), QPoint(270, 480) })
            QTest::mouseClick(m_picker, Qt::LeftButton, Qt::NoModifier, pos);
        QTest::mouseDClick(m_picker, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        // None of the clicks or the double click reaches the canvas; the picker handles them all
        // itself.
        QVERIFY(m_canvas->presses.isEmpty());
    }
};

VESK_TEST_MAIN(TestModernColorPicker)
#include "tst_ModernColorPicker.moc"
