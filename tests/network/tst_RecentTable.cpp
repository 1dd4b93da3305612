// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "network/RecentTable.h"

class RecentTableTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Entries go in the order set: by a cut-off on their time, or the
    // oldest when more than the capacity are held. A key set again takes
    // the time and the place of its latest setting.
    void forgetsInTheOrderSet()
    {
        RecentTable<int, char> table(3);
        table.insert(1, 10, 'a');
        table.insert(2, 20, 'b');
        table.insert(1, 30, 'c');
        table.insert(3, 40, 'd');

        table.forgetBefore(25);
        QVERIFY(!table.find(2));
        QVERIFY(table.find(1));
        QCOMPARE(table.find(1)->value, 'c');
        QCOMPARE(table.find(1)->time, qint64(30));
        QCOMPARE(table.size(), 2);

        table.insert(4, 50);
        table.insert(5, 60);
        QCOMPARE(table.size(), 3);
        QVERIFY(!table.find(1)); // the oldest of four
        QVERIFY(table.find(3) && table.find(4) && table.find(5));

        // Only the setting made at that time is removed.
        table.remove(3, 39);
        QVERIFY(table.find(3));
        table.remove(3, 40);
        QVERIFY(!table.find(3));
    }

    // A key set over and over stays while the others come and go, and the
    // table never holds more than its capacity.
    void oneKeySetOftenStays()
    {
        RecentTable<int, int> table(8);
        for (int n = 0; n < 1000; ++n) {
            table.insert(0, n, n);
            table.insert(1000 + n, n);
            QVERIFY(table.size() <= 8);
        }
        QVERIFY(table.find(0));
        QCOMPARE(table.find(0)->value, 999);
        table.forgetBefore(999);
        QCOMPARE(table.size(), 2);
    }
};

VESK_TEST_MAIN(RecentTableTest)
#include "tst_RecentTable.moc"
