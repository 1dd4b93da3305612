// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/NoteIntake.h"

#include <QStringList>

class TestNoteIntake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { NoteIntake::setSliceMs(NoteIntake::DefaultSliceMs); }

    // Work is taken in its order, a slice a turn of the event loop: what
    // the window is asked meanwhile (here a call queued after all the work
    // was handed in) is answered before the work that waits behind a full
    // slice, not after the sum of it. Work handed in by work waits behind
    // what waited already, and nothing runs before the event loop turns.
    void workIsTakenInTurns()
    {
        NoteIntake::setSliceMs(0);
        QStringList order;
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
            NoteIntake::take([&order, name]() {
                order << name;
                if (name == QLatin1String("a"))
                    NoteIntake::take([&order]() { order << QStringLiteral("a's"); });
            });
        }
        QCOMPARE(NoteIntake::waiting(), 3);
        QVERIFY(order.isEmpty());
        QMetaObject::invokeMethod(
            this, [&order]() { order << QStringLiteral("asked"); }, Qt::QueuedConnection);
        QTRY_COMPARE(order.size(), 5);
        QCOMPARE(NoteIntake::waiting(), 0);
        QVERIFY2(
            order.indexOf(QStringLiteral("asked")) < order.indexOf(QStringLiteral("c")), qPrintable(order.join(',')));
        order.removeAll(QStringLiteral("asked"));
        QCOMPARE(order, (QStringList { "a", "b", "c", "a's" }));
    }
};

VESK_TEST_MAIN(TestNoteIntake)
#include "tst_NoteIntake.moc"
