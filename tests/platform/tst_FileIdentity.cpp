// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestFiles.h"

#include "platform/FileIdentity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using Fixture::writeFile;

class TestFileIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row names a change made after the identity is taken, and whether the identity taken
    // afterwards must still match it.
    void sameFileByAnyName_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("the same path") << "none" << true;
        QTest::newRow("renamed") << "rename" << true;
        QTest::newRow("moved to a folder beside it") << "move" << true;
        QTest::newRow("a symbolic link") << "symlink" << true;
        QTest::newRow("a hard link") << "hardlink" << true;
        QTest::newRow("another spelling") << "spelling" << true;
        QTest::newRow("a copy") << "copy" << false;
        // Written anew at its own path, as a save replaces a file.
        QTest::newRow("replaced at its path") << "replace" << false;
        QTest::newRow("gone") << "remove" << false;
    }

    // A file is told by its identity taken before the change, whatever path
    // leads to it afterwards.
    void sameFileByAnyName()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("board.vesk"));
        QVERIFY(writeFile(file, "board"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        // The identity is taken while the file sits at its first path. The "sub" folder made just
        // above serves the "move" and "spelling" rows.
        const FileIdentity before = FileIdentity::of(file);
        QVERIFY(before.isValid());

        // This second path is used as it stands by the rename, symlink, hardlink and copy rows;
        // the other rows assign their own.
        QString after = dir.filePath(QStringLiteral("other.vesk"));
        if (change == QLatin1String("none")) {
            after = file;
        } else if (change == QLatin1String("rename")) {
            QVERIFY(QFile::rename(file, after));
        } else if (change == QLatin1String("move")) {
            after = dir.filePath(QStringLiteral("sub/board.vesk"));
            QVERIFY(QFile::rename(file, after));
        } else if (change == QLatin1String("symlink")) {
            QVERIFY(QFile::link(file, after));
        } else if (change == QLatin1String("hardlink")) {
            QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(after).constData()), 0);
        } else if (change == QLatin1String("spelling")) {
            // This only names the same file another way and changes nothing; resolving it needs
            // "sub" to exist.
            after = dir.filePath(QStringLiteral("sub/../board.vesk"));
        } else if (change == QLatin1String("copy")) {
            QVERIFY(QFile::copy(file, after));
        } else if (change == QLatin1String("replace")) {
            // The new file is written while the old one still exists, so the two are distinct
            // files at once. It then takes the old path, which ends up naming a different file
            // than before.
            QVERIFY(writeFile(after, "board"));
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::rename(after, file));
            after = file;
        } else if (change == QLatin1String("remove")) {
            // A path with nothing behind it gives an invalid identity, which then must match
            // nothing.
            QVERIFY(QFile::remove(file));
            after = file;
        }
        const FileIdentity now = FileIdentity::of(after);
        // Both directions are checked, so the comparison must not depend on which side is asked.
        QCOMPARE(before.isSameFile(now), same);
        QCOMPARE(now.isSameFile(before), same);
        QCOMPARE(now.isValid(), change != QLatin1String("remove"));
    }

    // An identity made from nothing, or from an empty path, is invalid and does not match even
    // itself.
    void nothingIsNoFile()
    {
        const FileIdentity none;
        QVERIFY(!none.isValid());
        QVERIFY(!none.isSameFile(none));
        QVERIFY(!FileIdentity::of(QString()).isValid());
        QVERIFY(!FileIdentity::of(QString()).isSameFile(FileIdentity::of(QString())));
    }
};

VESK_TEST_MAIN(TestFileIdentity)
#include "tst_FileIdentity.moc"
