// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/SelectionWheel.h"

#include <QGraphicsScene>
#include <QPainter>

#include <cmath>

class TestSelectionWheel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hover_data()
    {
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<int>("segment");
        const qreal d = 30;
        // Each diagonal offset is about 21.2 on both axes, 30 units from the centre, so it clears
        // the dead zone and checks which quarter owns each exact 45-degree boundary.
        const qreal diagonal = d * M_SQRT1_2;
        // Offsets of 19 and 21 put the dead-zone edge between them; the other rows map up to 1,
        // right to 2, down to 3 and left to 0.
        QTest::newRow("19 units: dead zone") << QPointF(19, 0) << -1;
        QTest::newRow("centre") << QPointF(0, 0) << -1;
        QTest::newRow("21 up: Move") << QPointF(0, -21) << 1;
        QTest::newRow("21 right: Scale") << QPointF(21, 0) << 2;
        QTest::newRow("21 down: Rotate") << QPointF(0, 21) << 3;
        QTest::newRow("21 left: Select") << QPointF(-21, 0) << 0;
        QTest::newRow("a = 45, below right: Rotate") << QPointF(diagonal, diagonal) << 3;
        QTest::newRow("a = -45, above right: Scale") << QPointF(diagonal, -diagonal) << 2;
        QTest::newRow("a = -135, above left: Move") << QPointF(-diagonal, -diagonal) << 1;
        QTest::newRow("a = 135, below left: Select") << QPointF(-diagonal, diagonal) << 0;
        // A point far past the drawn ring still selects by direction, so hovering has no outer
        // limit.
        QTest::newRow("far outside the ring") << QPointF(5000, 40) << 2;
    }

    void hover()
    {
        QFETCH(QPointF, offset);
        QFETCH(int, segment);
        QGraphicsScene scene;
        auto *wheel = new SelectionWheel();
        scene.addItem(wheel);
        // The offsets are added to the wheel's position, so updateHover takes scene coordinates.
        wheel->setPos(100, -40);
        QCOMPARE(wheel->hoveredSegment(), -1);
        wheel->updateHover(QPointF(100, -40) + offset);
        QCOMPARE(wheel->hoveredSegment(), segment);
    }

    void lookAndSize()
    {
        SelectionWheel wheel;
        QCOMPARE(wheel.boundingRect(), QRectF(-80, -80, 160, 160));
        QCOMPARE(wheel.zValue(), 9999.0);
        QVERIFY(wheel.flags() & QGraphicsItem::ItemIgnoresTransformations);

        auto paint = [&wheel]() {
            QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            // The bounding rect is centred on the item's origin, so shifting by 80 places that
            // origin at the image's centre.
            painter.translate(80, 80);
            wheel.paint(&painter, nullptr, nullptr);
            return image;
        };
        QGraphicsScene scene;
        scene.addItem(&wheel);
        QImage idle = paint();
        // The bottom quarter, away from its label: dark, then blue once lit.
        QColor bottom = idle.pixelColor(80 + 25, 80 + 60);
        QVERIFY(bottom.blue() < 80);
        // The wheel sits at the scene origin, so (0, 50) is straight below the centre.
        wheel.updateHover(QPointF(0, 50));
        QCOMPARE(wheel.hoveredSegment(), 3);
        QImage lit = paint();
        bottom = lit.pixelColor(80 + 25, 80 + 60);
        QVERIFY(bottom.blue() > 150);
        QColor left = lit.pixelColor(80 - 60, 80 + 25);
        QVERIFY(left.blue() < 80);
        // The wheel lives on the stack and the scene is destroyed first, so it must leave the
        // scene or the scene would delete it.
        scene.removeItem(&wheel);
    }
};

VESK_TEST_MAIN(TestSelectionWheel)
#include "tst_SelectionWheel.moc"
