// SPDX-License-Identifier: MIT
#include "StalledShare.h"
#include "VeskTest.h"

#include "platform/MountTable.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

// The share below is mounted where nothing outside this test sees it.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

class TestMountTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aPathLiesOnItsLongestMountPoint_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mount");
        QTest::newRow("on the root") << "/etc/x.png"
                                     << "/";
        QTest::newRow("in a mount") << "/tmp/a/x.png"
                                    << "/tmp";
        QTest::newRow("the mount point itself") << "/tmp"
                                                << "/tmp";
        QTest::newRow("a folder named like a mount and more") << "/tmpfiles/x.png"
                                                              << "/";
        QTest::newRow("a mount inside a mount") << "/tmp/share/x.png"
                                                << "/tmp/share";
        QTest::newRow("a mount point with a space") << "/media/my share/x.png"
                                                    << "/media/my share";
        QTest::newRow("only the start of a mount point's name") << "/media/my"
                                                                << "/";
        QTest::newRow("a mount point with a backslash") << "/media/a\\b/x.png"
                                                        << "/media/a\\b";
    }

    // The table as the system writes it: its fifth field, with space and
    // backslash escaped, is the mount point; a path lies on the longest one
    // it lies within, folder by folder.
    void aPathLiesOnItsLongestMountPoint()
    {
        QFETCH(QString, path);
        QFETCH(QString, mount);
        const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "23 22 0:22 / /tmp rw,nosuid - tmpfs tmpfs rw\n"
                                 "24 23 0:23 / /tmp/share rw - fuse.vesktest vesktest rw\n"
                                 "25 22 0:24 /sub /media/my\\040share rw - cifs //host/s rw\n"
                                 "26 22 8:17 / /media/a\\134b rw - ext4 /dev/sdb1 rw\n";
        const QStringList points = MountTable::mountPointsIn(table);
        QCOMPARE(points,
            QStringList({ QStringLiteral("/"), QStringLiteral("/tmp"), QStringLiteral("/tmp/share"),
                QStringLiteral("/media/my share"), QStringLiteral("/media/a\\b") }));
        QCOMPARE(MountTable::longestMountOf(points, path), mount);
    }

    // The process's own table: a share mounted is seen at the next look,
    // and so is its going; telling where a path lies asks nothing of a
    // share that does not answer; a relative path is taken from the current
    // folder, and ".." as written.
    void theTableFollowsMountsAndNeverAsksTheFile()
    {
        QTemporaryDir dir;
        const QString base = QDir(dir.path()).canonicalPath();
        const QString backing = base + QStringLiteral("/backing");
        const QString mount = base + QStringLiteral("/share");
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(mount));
        const QString picture = mount + QStringLiteral("/p.png");
        const QString outer = MountTable::mountOf(base);
        QCOMPARE(MountTable::mountOf(picture), outer);
        {
            Fixture::StalledShare share(backing, mount);
            if (!share.isMounted())
                QSKIP("No share of the test's own can be mounted here (root and /dev/fuse are needed)");
            share.hold();
            QString seen;
            std::unique_ptr<QThread> looker(
                QThread::create([&seen, picture]() { seen = MountTable::mountOf(picture); }));
            looker->start();
            const auto joined = qScopeGuard([&]() {
                share.answer();
                looker->wait();
            });
            QVERIFY(looker->wait(VeskTest::TryTimeoutMs));
            QCOMPARE(seen, mount);
            QCOMPARE(share.waiting(), 0);

            const QString before = QDir::currentPath();
            const auto back = qScopeGuard([before]() { QDir::setCurrent(before); });
            QVERIFY(QDir::setCurrent(base));
            QCOMPARE(MountTable::mountOf(QStringLiteral("share/p.png")), mount);
            QCOMPARE(MountTable::mountOf(QStringLiteral("share/../backing/p.png")), outer);
            QCOMPARE(share.waiting(), 0);
        }
        QCOMPARE(MountTable::mountOf(picture), outer);
    }
};

VESK_TEST_MAIN(TestMountTable)
#include "tst_MountTable.moc"
