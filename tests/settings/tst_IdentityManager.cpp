// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "MessageCapture.h"
#include "TestFiles.h"

#include "settings/IdentityManager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

using Fixture::fileMode;
using Fixture::readFile;
using Fixture::writeFile;

// Tests IdentityManager against a profile.json in a temporary folder. init() empties that folder,
// so every test function and data row starts as a first run unless it writes the file itself.
class TestIdentityManager : public QObject
{
    Q_OBJECT

private:
    // The folder lives as long as the test object and is shared by all rows, which is why init()
    // must clear it rather than rely on a fresh folder.
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("profile.json")); }

    // Returns bare names, not paths; callers join them with m_dir.filePath() before reading or
    // removing them.
    QStringList damagedCopies() const
    {
        return QDir(m_dir.path()).entryList({ QStringLiteral("profile.json.damaged-*") }, QDir::Files);
    }

private Q_SLOTS:
    void init()
    {
        // Removing the profile and every kept-aside copy before each row keeps the check
        // aside.size() == 1 from counting files left by an earlier row.
        QFile::remove(path());
        for (const QString &copy : damagedCopies())
            QFile::remove(m_dir.filePath(copy));
    }

    void computeInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("empty") << QString() << QStringLiteral("??");
        QTest::newRow("blanks") << QStringLiteral("   \t ") << QStringLiteral("??");
        QTest::newRow("single letter") << QStringLiteral("a") << QStringLiteral("A");
        QTest::newRow("one word") << QStringLiteral("alice") << QStringLiteral("AL");
        QTest::newRow("blanks around and between") << QStringLiteral("  ada    lovelace  ") << QStringLiteral("AL");
        QTest::newRow("three words") << QStringLiteral("Jean Paul Sartre") << QStringLiteral("JS");
        // Only spaces split words, so "Anne\tMarie" is one word and yields its first two letters,
        // "AN".
        QTest::newRow("tab is not a separator") << QStringLiteral("Anne\tMarie") << QStringLiteral("AN");
        QTest::newRow("unicode upper-casing") << QStringLiteral("élodie ørsted") << QStringLiteral("ÉØ");
        // A generated name is always one word starting with "User", so its initials are "US";
        // firstRunCreatesProfile relies on this.
        QTest::newRow("generated name") << QStringLiteral("User_AB12") << QStringLiteral("US");
    }

    void computeInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(IdentityManager::computeInitials(name), initials);
    }

    void firstRunCreatesProfile()
    {
        IdentityManager profile(path());
        profile.initialize();
        const QString id = profile.userId();
        QCOMPARE(id.size(), 36);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
        // Worked example: an id starting "3fa8" gives the name "User_3FA8".
        QCOMPARE(profile.userName(), QStringLiteral("User_") + id.left(4).toUpper());
        QCOMPARE(profile.initials(), QStringLiteral("US"));

        const QJsonObject stored = QJsonDocument::fromJson(readFile(path())).object();
        // QJsonObject::keys() returns the keys sorted, so this pins the file to exactly these four
        // keys and no others.
        QCOMPARE(stored.keys(), (QStringList { "initials", "userId", "username", "version" }));
        QCOMPARE(stored.value(QStringLiteral("userId")).toString(), id);
        QCOMPARE(stored.value(QStringLiteral("username")).toString(), profile.userName());
        QCOMPARE(stored.value(QStringLiteral("initials")).toString(), QStringLiteral("US"));
        QCOMPARE(stored.value(QStringLiteral("version")).toInt(), 1);
        // Fixture::fileMode returns permission bits; 0600 means only the owner can read or write.
        QCOMPARE(fileMode(path()), 0600);

        // A second start keeps the id.
        IdentityManager again(path());
        again.initialize();
        // The second instance reads the stored id instead of generating a new one.
        QCOMPARE(again.userId(), id);
    }

    void existingProfileIsNotRewritten()
    {
        // This profile has no initials or version key. It still loads, initials are computed from
        // the name, and the byte check below proves the missing keys are not written back.
        const QByteArray content
            = "{\"userId\":\"0f0e0d0c-0b0a-4000-8000-000000000001\",\"username\":\"Grace Hopper\"}";
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        IdentityManager profile(path());
        profile.initialize();
        QCOMPARE(profile.userId(), QStringLiteral("0f0e0d0c-0b0a-4000-8000-000000000001"));
        QCOMPARE(profile.userName(), QStringLiteral("Grace Hopper"));
        QCOMPARE(profile.initials(), QStringLiteral("GH"));
        QCOMPARE(readFile(path()), content);
    }

    // A profile that gives no user id is kept aside with a warning before a
    // new one is written in its place: the old id and name stay recoverable.
    void damagedProfileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("broken") << QByteArray("{ broken");
        QTest::newRow("cut short") << QByteArray("{\"userId\":\"0f0e0d0c-0b0a-4000-8000-0000000");
        QTest::newRow("empty") << QByteArray();
        // Valid JSON that is not an object counts as giving no user id, just like unparsable text.
        QTest::newRow("array") << QByteArray("[\"0f0e0d0c-0b0a-4000-8000-000000000001\"]");
        QTest::newRow("no user id") << QByteArray("{\"username\":\"Grace Hopper\"}");
    }

    void damagedProfileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(path(), content));
        // MessageCapture collects Qt messages from this point on, so the warning count covers only
        // this initialize().
        MessageCapture messages;
        IdentityManager profile(path());
        profile.initialize();
        QCOMPARE(profile.userId().size(), 36);
        QCOMPARE(profile.userName(), QStringLiteral("User_") + profile.userId().left(4).toUpper());
        QCOMPARE(QJsonDocument::fromJson(readFile(path())).object().value(QStringLiteral("userId")).toString(),
            profile.userId());

        const QStringList aside = damagedCopies();
        QCOMPARE(aside.size(), 1);
        // The kept-aside copy is byte-identical to what was written, including the empty row.
        QCOMPARE(readFile(m_dir.filePath(aside.first())), content);
        QCOMPARE(messages.warningCount(QStringLiteral("IdentityManager: profile.json could not be read:")), 1);
        // The warning names the copy so the user can find the old id and name.
        QVERIFY(messages.contains(aside.first()));
    }

    void setUsername()
    {
        IdentityManager profile(path());
        profile.initialize();
        // The spy is attached after initialize(), so it counts only the setUsername calls below.
        QSignalSpy changed(&profile, &IdentityManager::profileChanged);
        const QByteArray before = readFile(path());
        // Setting the current name again emits nothing and leaves the file byte-identical.
        profile.setUsername(profile.userName());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(readFile(path()), before);

        profile.setUsername(QStringLiteral("  ada lovelace "));
        QCOMPARE(changed.count(), 1);
        // The name is stored exactly as given, blanks included; only the initials computation
        // skips them.
        QCOMPARE(profile.userName(), QStringLiteral("  ada lovelace "));
        QCOMPARE(profile.initials(), QStringLiteral("AL"));
        IdentityManager reloaded(path());
        reloaded.load();
        QCOMPARE(reloaded.userName(), QStringLiteral("  ada lovelace "));
        QCOMPARE(reloaded.initials(), QStringLiteral("AL"));

        // A profile that others could read is closed on the next write.
        QVERIFY(QFile::setPermissions(path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        reloaded.setUsername(QStringLiteral("Ada"));
        // reloaded's write resets the widened 0644 mode back to 0600.
        QCOMPARE(fileMode(path()), 0600);
    }

    void instanceUsesApplicationDataFolder()
    {
        // The shared instance writes into the real AppDataLocation of the test environment, not
        // into m_dir.
        IdentityManager *profile = IdentityManager::instance();
        profile->initialize();
        const QString expected
            = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/profile.json");
        QCOMPARE(profile->filePath(), expected);
        QVERIFY(QFile::exists(expected));
    }
};

VESK_TEST_MAIN(TestIdentityManager)
#include "tst_IdentityManager.moc"
