// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "MessageCapture.h"
#include "TestFiles.h"

#include "settings/SettingsManager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>

using Fixture::fileMode;
using Fixture::readFile;
using Fixture::writeFile;

// Tests SettingsManager against a settings.json in a temporary folder. The constructor reads the
// file, and each setter that changes a value writes the whole object straight back, so the tests
// read the file right after each call.
class TestSettingsManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // With no argument this is settings.json; other names place files beside it, such as
    // blocked.json or the damaged copies.
    QString path(const QString &name = QStringLiteral("settings.json")) const { return m_dir.filePath(name); }

    // A missing or non-object file yields an empty object, so a value() lookup gives an undefined
    // value instead of failing.
    static QJsonObject readObject(const QString &path) { return QJsonDocument::fromJson(readFile(path)).object(); }

    QStringList damagedCopies() const
    {
        return QDir(m_dir.path()).entryList({ QStringLiteral("settings.json.damaged-*") }, QDir::Files);
    }

private Q_SLOTS:
    void init()
    {
        QFile::remove(path());
        // Damaged copies would otherwise pile up across the rows of damagedFileIsKeptAside_data.
        for (const QString &copy : damagedCopies())
            QFile::remove(path(copy));
    }

    void instanceLivesInApplicationDataFolder()
    {
        const QString expected
            = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/settings.json");
        QCOMPARE(SettingsManager::instance()->filePath(), expected);
        QVERIFY(expected.contains(QStringLiteral("/Vesk/")));
        // instance() returns the same object on every call.
        QCOMPARE(SettingsManager::instance(), SettingsManager::instance());
    }

    void defaults_data()
    {
        QTest::addColumn<QVariant>("actual");
        QTest::addColumn<QVariant>("expected");
        // The rows are built from a manager whose file does not exist, so every value comes from
        // the defaults; defaults() then checks that reading them created no file.
        SettingsManager settings(path());
        QTest::newRow("username") << QVariant(settings.username()) << QVariant(QStringLiteral("Anonymous"));
        QTest::newRow("linkPaletteOpacity") << QVariant(settings.linkPaletteOpacity()) << QVariant(true);
        QTest::newRow("maxPaletteColors") << QVariant(settings.maxPaletteColors()) << QVariant(24);
        QTest::newRow("darkMode") << QVariant(settings.darkMode()) << QVariant(true);
        QTest::newRow("glassmorphism") << QVariant(settings.glassmorphism()) << QVariant(false);
        QTest::newRow("localDiscovery") << QVariant(settings.localDiscovery()) << QVariant(true);
        QTest::newRow("linkColor") << QVariant(settings.linkColor()) << QVariant(QColor(0x42, 0x85, 0xF4));
        QTest::newRow("gizmoColor") << QVariant(settings.gizmoColor()) << QVariant(QColor(0x42, 0x85, 0xF4));
        QTest::newRow("pulseColor") << QVariant(settings.pulseColor()) << QVariant(QColor(0x42, 0x85, 0xF4));
        QTest::newRow("unlinkColor") << QVariant(settings.unlinkColor()) << QVariant(QColor(0xFF, 0x52, 0x52));
        // groupBgColor is the only default with partial alpha: black at 42 out of 255.
        QTest::newRow("groupBgColor") << QVariant(settings.groupBgColor()) << QVariant(QColor(0, 0, 0, 42));
        QTest::newRow("recentFiles") << QVariant(settings.recentFiles()) << QVariant(QStringList());
        // An unknown file id has no trusted peers, not an error.
        QTest::newRow("trustedPeers") << QVariant(settings.trustedPeers(QStringLiteral("f")))
                                      << QVariant(QStringList());
    }

    void defaults()
    {
        QFETCH(QVariant, actual);
        QFETCH(QVariant, expected);
        QCOMPARE(actual, expected);
        QVERIFY(!QFile::exists(path()));
    }

    void changeIsReloadedFromDisk()
    {
        {
            SettingsManager settings(path());
            QSignalSpy changed(&settings, &SettingsManager::settingsChanged);
            settings.setDarkMode(false);
            settings.setUsername(QStringLiteral("Ada"));
            settings.setGroupBgColor(QColor(10, 20, 30, 40));
            settings.setLocalDiscovery(false);
            // Each of the four setters changes a default value, so each emits settingsChanged
            // once.
            QCOMPARE(changed.count(), 4);
        }
        // The first manager is destroyed before this point, so these values can only come from
        // disk.
        SettingsManager reloaded(path());
        QCOMPARE(reloaded.darkMode(), false);
        QCOMPARE(reloaded.localDiscovery(), false);
        QCOMPARE(reloaded.username(), QStringLiteral("Ada"));
        QCOMPARE(reloaded.groupBgColor(), QColor(10, 20, 30, 40));
        const QJsonObject stored = readObject(path());
        // Colours are written in their ARGB form, lower case, alpha first.
        QCOMPARE(stored.value(QStringLiteral("groupBgColor")).toString(), QStringLiteral("#280a141e"));
        QCOMPARE(stored.value(QStringLiteral("localDiscovery")), QJsonValue(false));
        // Only the four changed keys are stored; untouched defaults are never written.
        QCOMPARE(stored.size(), 4);
        // Indented JSON, the whole object.
        QVERIFY(readFile(path()).contains("\n    \""));
    }

    void unknownKeysSurvive()
    {
        // A key the manager does not know, with nested content, must come back unchanged after
        // later writes. The manager therefore keeps the whole object it read, not just the fields
        // it knows.
        QVERIFY(writeFile(path(), "{\"futureKey\": {\"nested\": [1, 2]}, \"darkMode\": true}"));
        SettingsManager settings(path());
        settings.setGlassmorphism(true);
        settings.addRecentFile(QStringLiteral("/boards/a.vesk"));
        const QJsonObject stored = readObject(path());
        QCOMPARE(
            stored.value(QStringLiteral("futureKey")).toObject().value(QStringLiteral("nested")).toArray().size(), 2);
        QCOMPARE(stored.value(QStringLiteral("glassmorphism")).toBool(), true);
    }

    void equalValueWritesNothing()
    {
        QVERIFY(writeFile(path(), "{\"darkMode\": false, \"maxPaletteColors\": 24, \"linkColor\": \"#ff4285f4\"}"));
        SettingsManager settings(path());
        const QByteArray before = readFile(path());
        QSignalSpy changed(&settings, &SettingsManager::settingsChanged);

        settings.setDarkMode(false);
        // A JSON number 24 equals the int 24, so no write happens.
        settings.setMaxPaletteColors(24); // stored as a JSON number, compared by value
        // "#4285F4" parses as opaque and compares equal to the stored "#ff4285f4".
        settings.setLinkColor(QColor(QStringLiteral("#4285F4")));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(readFile(path()), before);

        // An absent key is written even when the value equals its default.
        settings.setGlassmorphism(false);
        QCOMPARE(changed.count(), 1);
        // toBool(true) falls back to true, so this check fails if the key was not written.
        QCOMPARE(readObject(path()).value(QStringLiteral("glassmorphism")).toBool(true), false);

        // The default colour is stored with its alpha byte; setting it again is a no-op.
        settings.setGizmoColor(QColor(QStringLiteral("#4285F4")));
        // The ARGB form gives an opaque colour the alpha byte ff.
        QCOMPARE(readObject(path()).value(QStringLiteral("gizmoColor")).toString(), QStringLiteral("#ff4285f4"));
        settings.setGizmoColor(QColor(QStringLiteral("#4285F4")));
        // Still 2: the second, equal gizmo colour emits nothing.
        QCOMPARE(changed.count(), 2);
    }

    void paletteBounds_data()
    {
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("stored");
        // The setter clamps into 1..62. For example, 0 and -5 store 1, and 64 and 100 store 62.
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("inside") << 30 << 30;
        QTest::newRow("upper bound") << 62 << 62;
        QTest::newRow("sixty-four") << 64 << 62;
        QTest::newRow("hundred") << 100 << 62;
    }

    void paletteBounds()
    {
        QFETCH(int, input);
        QFETCH(int, stored);
        SettingsManager settings(path());
        settings.setMaxPaletteColors(input);
        QCOMPARE(settings.maxPaletteColors(), stored);
        QCOMPARE(readObject(path()).value(QStringLiteral("maxPaletteColors")).toInt(), stored);
    }

    void handWrittenPaletteSizeIsNotBounded()
    {
        QVERIFY(writeFile(path(), "{\"maxPaletteColors\": 100}"));
        SettingsManager settings(path());
        // The clamp sits only in the setter; a value loaded from disk, such as 100, is returned as
        // is.
        QCOMPARE(settings.maxPaletteColors(), 100);
    }

    void recentFiles_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("signalCount");
        QTest::newRow("newest first") << QStringList { "/a", "/b", "/c" } << QStringList { "/c", "/b", "/a" } << 3;
        // Re-adding "/a" moves it to the front instead of doubling it, and it still emits, so
        // three adds give three signals.
        QTest::newRow("moved to front, not doubled")
            << QStringList { "/a", "/b", "/a" } << QStringList { "/a", "/b" } << 3;
        // An empty path is ignored and emits nothing, which gives 2 signals for 3 calls.
        QTest::newRow("empty ignored") << QStringList { "/a", "", "/b" } << QStringList { "/b", "/a" } << 2;
        QStringList eleven;
        QStringList lastTen;
        // Builds "/p1" to "/p11" in adding order.
        for (int i = 1; i <= 11; ++i)
            eleven << QStringLiteral("/p%1").arg(i);
        // Builds the expected list newest first, "/p11" down to "/p2": the list holds ten entries,
        // and the eleventh add drops "/p1".
        for (int i = 11; i >= 2; --i)
            lastTen << QStringLiteral("/p%1").arg(i);
        QTest::newRow("eleventh drops the oldest") << eleven << lastTen << 11;
    }

    void recentFiles()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, expected);
        QFETCH(int, signalCount);
        SettingsManager settings(path());
        QSignalSpy spy(&settings, &SettingsManager::recentFilesChanged);
        for (const QString &file : added)
            settings.addRecentFile(file);
        QCOMPARE(settings.recentFiles(), expected);
        QCOMPARE(spy.count(), signalCount);
        // A temporary manager reads the file, proving the list was written as well as changed in
        // memory.
        QCOMPARE(SettingsManager(path()).recentFiles(), expected);
    }

    // One entry leaves, the others keep their order; a path not listed
    // writes nothing.
    void removeRecentFile()
    {
        SettingsManager settings(path());
        for (const char *file : { "/a", "/b", "/c" })
            settings.addRecentFile(QString::fromLatin1(file));
        QSignalSpy spy(&settings, &SettingsManager::recentFilesChanged);
        // "/b/../b" removes the entry "/b", so the argument is matched after its ".." segment is
        // resolved.
        settings.removeRecentFile(QStringLiteral("/b/../b"));
        QCOMPARE(settings.recentFiles(), QStringList({ "/c", "/a" }));
        QCOMPARE(SettingsManager(path()).recentFiles(), QStringList({ "/c", "/a" }));
        QCOMPARE(spy.count(), 1);
        const QByteArray stored = Fixture::readFile(path());
        // Neither an unlisted path nor an empty one emits a signal or rewrites the file, as the
        // next two checks show.
        settings.removeRecentFile(QStringLiteral("/elsewhere"));
        settings.removeRecentFile(QString());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(Fixture::readFile(path()), stored);
    }

    void clearRecentFiles()
    {
        SettingsManager settings(path());
        settings.addRecentFile(QStringLiteral("/a"));
        QSignalSpy spy(&settings, &SettingsManager::recentFilesChanged);
        settings.clearRecentFiles();
        QCOMPARE(spy.count(), 1);
        QVERIFY(settings.recentFiles().isEmpty());
        // Clearing drops the key from the file instead of storing an empty array.
        QVERIFY(!readObject(path()).contains(QStringLiteral("recentFiles")));
    }

    void trustList_data()
    {
        // Each step: "+file:peer" adds, "-file:peer" removes.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("peersOfF");
        QTest::addColumn<int>("signalCount");
        QTest::addColumn<bool>("fileWritten");
        QTest::newRow("add") << QStringList { "+f:p1", "+f:p2" } << QStringList { "p1", "p2" } << 2 << true;
        QTest::newRow("add twice signals once")
            << QStringList { "+f:p1", "+f:p1" } << QStringList { "p1" } << 1 << true;
        // Removing a peer that was never added emits nothing; the single signal comes from the
        // add.
        QTest::newRow("remove absent peer") << QStringList { "+f:p1", "-f:p2" } << QStringList { "p1" } << 1 << true;
        // Removing from an unknown file id writes nothing, so the file never comes into being.
        QTest::newRow("remove from unknown file") << QStringList { "-g:p1" } << QStringList {} << 0 << false;
        // Removing the last peer still emits and leaves an empty array under that file id; the
        // branch below checks this.
        QTest::newRow("remove last keeps empty array")
            << QStringList { "+f:p1", "-f:p1" } << QStringList {} << 2 << true;
        QTest::newRow("other file untouched") << QStringList { "+g:p1", "+f:p2" } << QStringList { "p2" } << 2 << true;
    }

    void trustList()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, peersOfF);
        QFETCH(int, signalCount);
        QFETCH(bool, fileWritten);
        SettingsManager settings(path());
        QSignalSpy trustSpy(&settings, &SettingsManager::trustListChanged);
        QSignalSpy settingsSpy(&settings, &SettingsManager::settingsChanged);
        for (const QString &step : steps) {
            // Worked example: "+f:p1" becomes "f:p1" after mid(1), then splits into ["f", "p1"].
            const QStringList ids = step.mid(1).split(QLatin1Char(':'));
            if (step.startsWith(QLatin1Char('+')))
                settings.addTrust(ids[0], ids[1]);
            else
                settings.removeTrust(ids[0], ids[1]);
        }
        QCOMPARE(settings.trustedPeers(QStringLiteral("f")), peersOfF);
        for (const QString &peer : peersOfF)
            QVERIFY(settings.isTrusted(QStringLiteral("f"), peer));
        QVERIFY(!settings.isTrusted(QStringLiteral("f"), QStringLiteral("nobody")));
        QCOMPARE(trustSpy.count(), signalCount);
        // Trust changes emit only trustListChanged, never settingsChanged.
        QCOMPARE(settingsSpy.count(), 0);
        QCOMPARE(QFile::exists(path()), fileWritten);
        if (fileWritten && peersOfF.isEmpty() && steps.last().startsWith(QLatin1Char('-'))) {
            const QJsonObject trust = readObject(path()).value(QStringLiteral("trust")).toObject();
            QVERIFY(trust.value(QStringLiteral("f")).isArray());
            QCOMPARE(trust.value(QStringLiteral("f")).toArray().size(), 0);
        }
    }

    // A file that cannot be read is kept aside with a warning, never
    // overwritten: themes, colours, recent files and trust lists stay
    // recoverable.
    void damagedFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("{ not json");
        QTest::newRow("array at top level") << QByteArray("[1, 2, 3]");
        QTest::newRow("empty") << QByteArray();
        // The explicit length 4 keeps the leading zero byte, which would otherwise end the C
        // string at once.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{", 4);
        QTest::newRow("cut short") << QByteArray(
            "{\n    \"darkMode\": false,\n    \"recentFiles\": [\n        \"/boards/a.vesk\",\n"
            "        \"/boards/b.ve");
    }

    void damagedFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(path(), content));
        MessageCapture messages;
        SettingsManager settings(path());
        const QStringList aside = damagedCopies();
        QCOMPARE(aside.size(), 1);
        // The damaged file is moved, not copied: its original path is gone, and the manager runs
        // on defaults.
        QVERIFY(!QFile::exists(path()));
        QCOMPARE(readFile(path(aside.first())), content);
        QCOMPARE(messages.warningCount(QStringLiteral("SettingsManager: settings.json could not be read:")), 1);
        QVERIFY(messages.contains(aside.first()));
        QCOMPARE(settings.darkMode(), true);
        QCOMPARE(settings.username(), QStringLiteral("Anonymous"));
        QCOMPARE(settings.recentFiles(), QStringList());

        // Start-up reads the file a second time: nothing more to keep.
        settings.load();
        // With the file already gone, a second load() creates no further copy.
        QCOMPARE(damagedCopies(), aside);

        settings.setDarkMode(false);
        const QJsonObject stored = readObject(path());
        // The next write creates a new file holding only the changed key; the copy below stays
        // byte-identical.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.value(QStringLiteral("darkMode")).toBool(true), false);
        QCOMPARE(readFile(path(aside.first())), content);
    }

    // Recent paths and the trust list are the user's business.
    void fileIsReadableByTheUserOnly()
    {
        {
            SettingsManager settings(path());
            settings.addTrust(QStringLiteral("f"), QStringLiteral("VESK-AAAA-BBBB-CCCC"));
        }
        // The first write creates the file with mode 0600.
        QCOMPARE(fileMode(path()), 0600);
        // A file that others could read is closed on the next write.
        QVERIFY(QFile::setPermissions(path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(fileMode(path()), 0644);
        SettingsManager settings(path());
        settings.addRecentFile(QStringLiteral("/boards/a.vesk"));
        // A write to a file that others can read resets it to 0600.
        QCOMPARE(fileMode(path()), 0600);
        // The trust entry written by the first instance still loads after the mode change.
        QVERIFY(settings.isTrusted(QStringLiteral("f"), QStringLiteral("VESK-AAAA-BBBB-CCCC")));
    }

    void unparsableColourIsInvalid()
    {
        QVERIFY(writeFile(path(), "{\"linkColor\": \"not a colour\"}"));
        SettingsManager settings(path());
        // An unparsable colour string gives an invalid QColor, not the default colour.
        QVERIFY(!settings.linkColor().isValid());
    }

    void failedWriteKeepsChangeInMemory()
    {
        // A folder where the file should be: every write fails.
        const QString blocked = path(QStringLiteral("blocked.json"));
        // A directory at the file's path makes every open for writing fail.
        QVERIFY(QDir().mkpath(blocked));
        SettingsManager settings(blocked);
        QSignalSpy changed(&settings, &SettingsManager::settingsChanged);
        // QTest::ignoreMessage also fails the test if this warning is never emitted, so the failed
        // write must be reported.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not open settings.json for writing.")));
        settings.setDarkMode(false);
        // The change still emits and stays in memory even though nothing reached disk.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings.darkMode(), false);
        QVERIFY(QFileInfo(blocked).isDir());
    }

    void writeLeavesNoTemporaryFiles()
    {
        SettingsManager settings(path());
        for (int i = 0; i < 5; ++i)
            settings.setMaxPaletteColors(10 + i);
        // Five writes leave only settings.json in the folder, so no temporary or backup file
        // remains beside it.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("settings.json") });
    }
};

VESK_TEST_MAIN(TestSettingsManager)
#include "tst_SettingsManager.moc"
