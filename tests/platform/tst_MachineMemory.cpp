// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestFiles.h"

#include "platform/MachineMemory.h"

#include <QTemporaryDir>

#include <unistd.h>

using Fixture::writeFile;

class TestMachineMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row maps the raw text of a limit file to a byte count, where 0 means no limit. Any text
    // that cannot be read as a positive count within 64 bits gives 0 as well.
    void limits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("version 2 without a limit") << QByteArray("max\n") << qint64(0);
        // 8589934592 is 8 << 30, which is 8 GiB.
        QTest::newRow("8 GiB") << QByteArray("8589934592\n") << (qint64(8) << 30);
        // Per the row name, this value is how that layout writes "no limit", and it must read as
        // 0.
        QTest::newRow("version 1 without a limit") << QByteArray("9223372036854771712\n") << qint64(0);
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("not a number") << QByteArray("lots") << qint64(0);
        QTest::newRow("negative") << QByteArray("-1") << qint64(0);
        QTest::newRow("past 64 bits") << QByteArray("99999999999999999999") << qint64(0);
    }

    void limits()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, limit);
        QCOMPARE(MachineMemory::parseLimit(text), limit);
    }

    void groups_data()
    {
        QTest::addColumn<QByteArray>("cgroup");
        QTest::addColumn<QString>("controller");
        QTest::addColumn<QString>("path");
        // Lines are "id:controllers:path". A version 2 line has an empty controller list, as in
        // "0::". A path may hold further colons, so only the first two separate fields.
        const QByteArray hybrid = "9:name=systemd:/\n4:memory:/jobs/a1\n3:cpu,cpuacct:/c\n0::/user.slice/s:1\n";
        QTest::newRow("version 2") << QByteArray("0::/user.slice/vesk.scope\n") << QString()
                                   << "/user.slice/vesk.scope";
        QTest::newRow("version 1 memory") << hybrid << "memory"
                                          << "/jobs/a1";
        QTest::newRow("version 2 beside version 1, a colon in its path") << hybrid << QString() << "/user.slice/s:1";
        // A controller is found inside a comma-separated list, so "cpuacct" matches "cpu,cpuacct".
        QTest::newRow("a controller of several") << hybrid << "cpuacct"
                                                 << "/c";
        // A controller with no line of its own gives an empty path.
        QTest::newRow("not listed") << QByteArray("0::/\n") << "memory" << QString();
        QTest::newRow("broken lines") << QByteArray("garbage\n:\n") << QString() << QString();
    }

    void groups()
    {
        QFETCH(QByteArray, cgroup);
        QFETCH(QString, controller);
        QFETCH(QString, path);
        // An empty controller asks for the version 2 line.
        QCOMPARE(MachineMemory::groupPath(cgroup, controller), path);
    }

    // The group's own limit and the limits of every group above it hold.
    void aGroupIsBoundByItsParents()
    {
        // The result is the smallest numeric limit from the group up to the root, with "max"
        // skipped. For /a/b/c the values are 9000, max, 4000 and max, which gives 4000. For "/"
        // only "max" is present, which gives 0.
        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath(QStringLiteral("memory.max")), "max\n"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("a/memory.max")), "4000\n"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("a/b/memory.max")), "max\n"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("a/b/c/memory.max")), "9000\n"));
        QCOMPARE(MachineMemory::groupLimit(root.path(), QStringLiteral("/a/b/c"), QStringLiteral("memory.max")), 4000);
        QCOMPARE(MachineMemory::groupLimit(root.path(), QStringLiteral("/a/b"), QStringLiteral("memory.max")), 4000);
        QCOMPARE(MachineMemory::groupLimit(root.path(), QStringLiteral("/"), QStringLiteral("memory.max")), 0);
        // A group the file system does not show, or no group at all.
        QCOMPARE(MachineMemory::groupLimit(root.path(), QStringLiteral("/x/y"), QStringLiteral("memory.max")), 0);
        // An empty group path also gives 0.
        QCOMPARE(MachineMemory::groupLimit(root.path(), QString(), QStringLiteral("memory.max")), 0);
    }

    // What this machine gives is at most its physical memory.
    void atMostThePhysicalMemory()
    {
        // Physical memory is the page count times the page size.
        const qint64 physical = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGE_SIZE);
        const qint64 usable = MachineMemory::usableBytes();
        QVERIFY(usable > 0);
        QVERIFY(usable <= physical);
    }
};

VESK_TEST_MAIN(TestMachineMemory)
#include "tst_MachineMemory.moc"
