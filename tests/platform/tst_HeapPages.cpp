// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "platform/HeapPages.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {

// The values of the child program's lines, by key, in the order written.
QMap<QByteArray, QList<QByteArray>> childLines(const QByteArray &output)
{
    QMap<QByteArray, QList<QByteArray>> lines;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            lines[line.left(space)].append(line.mid(space + 1));
    }
    return lines;
}

} // namespace

class TestHeapPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tunables_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("wanted");
        QTest::newRow("none") << QByteArray() << QByteArray("glibc.malloc.hugetlb=1");
        QTest::newRow("others") << QByteArray("glibc.malloc.arena_max=2")
                                << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1");
        QTest::newRow("asked already") << QByteArray("glibc.malloc.hugetlb=1") << QByteArray("glibc.malloc.hugetlb=1");
        // The user's own word stands, whatever it is.
        QTest::newRow("declined") << QByteArray("glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2")
                                  << QByteArray("glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2");
    }

    void tunables()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, wanted);
        QCOMPARE(HeapPages::tunablesAskingForHugePages(current), wanted);
    }

    // A program that asks first thing in main is started again once, as the
    // same process under its own name, with its arguments and its standard
    // input and output; then it hands on the environment it was given.
    void programStartsAgainOnce_data()
    {
        QTest::addColumn<bool>("given");
        QTest::addColumn<QByteArray>("tunables");
        QTest::addColumn<int>("starts");
        QTest::addColumn<QByteArray>("startedWith");
        QTest::newRow("none") << false << QByteArray() << 2 << QByteArray("glibc.malloc.hugetlb=1");
        QTest::newRow("empty") << true << QByteArray() << 2 << QByteArray("glibc.malloc.hugetlb=1");
        QTest::newRow("others") << true << QByteArray("glibc.malloc.arena_max=2") << 2
                                << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1");
        QTest::newRow("declined") << true << QByteArray("glibc.malloc.hugetlb=0") << 1
                                  << QByteArray("glibc.malloc.hugetlb=0");
    }

    void programStartsAgainOnce()
    {
        QFETCH(bool, given);
        QFETCH(QByteArray, tunables);
        QFETCH(int, starts);
        QFETCH(QByteArray, startedWith);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        environment.remove(QStringLiteral("VESK_GIVEN_GLIBC_TUNABLES"));
        if (given)
            environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromUtf8(tunables));
        const QStringList arguments { QStringLiteral("two words"), QString(), QStringLiteral("--name=\u00e9t\u00e9") };

        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_heap_pages_child"), arguments);
        QVERIFY(child.waitForStarted(VeskTest::TryTimeoutMs));
        const qint64 pid = child.processId();
        child.write("typed line\n");
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(VeskTest::TryTimeoutMs));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        const QMap<QByteArray, QList<QByteArray>> lines = childLines(child.readAllStandardOutput());
        // Started again as the same process, once (a loop would show more).
        const QList<QByteArray> startedAs = lines.value("start");
        QCOMPARE(startedAs.size(), starts);
        for (const QByteArray &start : startedAs)
            QCOMPARE(start.left(start.indexOf(' ')).toLongLong(), pid);
        QCOMPARE(startedAs.last().mid(startedAs.last().indexOf(' ') + 1), startedWith);
        // What it hands on to the programs it starts is what it was given.
        QCOMPARE(lines.value("hands-on").value(0), given ? tunables : QByteArray("(none)"));
        QCOMPARE(lines.value("marker").value(0), QByteArray("(none)"));
        // Its own name (the system keeps 15 bytes of it), not that of the
        // link it could have been started again through.
        QCOMPARE(lines.value("name").value(0), QByteArray("vesk_heap_pages_child").left(15));
        QList<QByteArray> expected;
        for (const QString &argument : arguments)
            expected.append('[' + argument.toUtf8() + ']');
        QCOMPARE(lines.value("arg"), expected);
        QCOMPARE(lines.value("input").value(0), QByteArray("typed line"));
    }
};

VESK_TEST_MAIN(TestHeapPages)
#include "tst_HeapPages.moc"
