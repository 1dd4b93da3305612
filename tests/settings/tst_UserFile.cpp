// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "HardTimeout.h"
#include "LargestAllocation.h"
#include "MessageCapture.h"
#include "TestFiles.h"

#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"
#include "settings/IdentityManager.h"
#include "settings/SecureStorage.h"
#include "settings/SettingsManager.h"
#include "settings/UserFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <sys/stat.h>

using namespace std::chrono_literals;
using Fixture::readFile;
using Fixture::writeFile;

namespace {

// The three user files read whole at start-up.
enum class Kind { Settings, Profile, Identity };

QString fileName(Kind kind)
{
    switch (kind) {
    case Kind::Settings:
        return QStringLiteral("settings.json");
    case Kind::Profile:
        return QStringLiteral("profile.json");
    case Kind::Identity:
        break;
    }
    return QStringLiteral("identity.json");
}

constexpr Kind AllKinds[] = { Kind::Settings, Kind::Profile, Kind::Identity };

// The name that a valid file of each kind carries, and that only a file that
// was read gives back.
const QString KeptName = QStringLiteral("Kept from the file");

// What start-up made of the file.
struct Outcome
{
    // The name it holds (user name, profile name, device name).
    QString name;
    // Whether it runs on what a first run or a damaged file gives: the
    // defaults, a new profile, a usable identity without a name.
    bool fresh = false;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

// Settings, profile and identity share one rule: what is no regular file, or
// is larger than UserFile::MaxBytes, is damaged without being read and is
// kept aside, and the program starts as it does after any damaged file.
class TestUserFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_key;

    QString pathOf(Kind kind) const { return m_dir->filePath(fileName(kind)); }

    QStringList asideCopies(Kind kind) const
    {
        // A FIFO kept aside is no plain file.
        return QDir(m_dir->path())
            .entryList({ fileName(kind) + QStringLiteral(".damaged-*") }, QDir::AllEntries | QDir::System);
    }

    // Writes a valid file of the kind holding KeptName, padded with blanks
    // (still valid JSON) to size bytes when it is shorter.
    bool writeValid(Kind kind, qint64 size = 0)
    {
        const QString path = pathOf(kind);
        QByteArray bytes;
        switch (kind) {
        case Kind::Settings:
            bytes = QJsonDocument(QJsonObject { { QStringLiteral("username"), KeptName } }).toJson();
            break;
        case Kind::Profile:
            bytes = QJsonDocument(
                QJsonObject { { QStringLiteral("userId"), QUuid::createUuid().toString(QUuid::WithoutBraces) },
                    { QStringLiteral("username"), KeptName } })
                        .toJson();
            break;
        case Kind::Identity: {
            // An identity whose key the credential store holds.
            DeviceIdentity identity(path, m_key);
            identity.initialize();
            if (!identity.isUsable())
                return false;
            identity.setDeviceName(KeptName);
            bytes = readFile(path);
            break;
        }
        }
        if (bytes.isEmpty())
            return false;
        if (size > bytes.size())
            bytes.append(QByteArray(size - bytes.size(), ' '));
        return writeFile(path, bytes);
    }

    // Runs the kind's start-up over its file.
    Outcome startUp(Kind kind)
    {
        const QString path = pathOf(kind);
        Outcome outcome;
        switch (kind) {
        case Kind::Settings: {
            SettingsManager settings(path);
            outcome.name = settings.username();
            outcome.fresh = settings.username() == QLatin1String("Anonymous") && settings.darkMode();
            break;
        }
        case Kind::Profile: {
            IdentityManager profile(path);
            profile.initialize();
            outcome.name = profile.userName();
            outcome.fresh = profile.userId().size() == 36
                && profile.userName() == QStringLiteral("User_") + profile.userId().left(4).toUpper();
            break;
        }
        case Kind::Identity: {
            DeviceIdentity identity(path, m_key);
            identity.initialize();
            outcome.name = identity.deviceName();
            outcome.fresh = identity.isUsable() && !identity.deviceId().isEmpty() && identity.deviceName().isEmpty();
            break;
        }
        }
        return outcome;
    }

    // After start-up the file is either absent (settings: written at the
    // first change) or a small valid one written afresh.
    static void checkWrittenAfresh(const QString &path)
    {
        if (!QFileInfo::exists(path))
            return;
        const QFileInfo info(path);
        QVERIFY(info.isFile());
        QVERIFY2(info.size() < 4096, qPrintable(QString::number(info.size())));
        QVERIFY(QJsonDocument::fromJson(readFile(path)).isObject());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(CryptoUtils::init()); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_key = QStringLiteral("Vesk/Test/DeviceKey/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void cleanup()
    {
        HardTimeout timeout("removing the test key", 60s);
        SecureStorage::deleteKey(m_key);
        m_dir.reset();
    }

    // A file up to the limit is read like any other; one byte more, or a
    // sparse gigabyte, is set aside unread: nothing near its size is ever
    // allocated, and start-up goes on as after any damaged file.
    void sizeDecidesWhetherTheFileIsRead_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sparse");
        for (const Kind kind : AllKinds) {
            const QByteArray name = fileName(kind).toLatin1();
            QTest::newRow((name + " at the limit").constData()) << kind << UserFile::MaxBytes << false;
            QTest::newRow((name + " one byte over").constData()) << kind << UserFile::MaxBytes + 1 << false;
            QTest::newRow((name + " sparse 1 GiB").constData()) << kind << (qint64(1) << 30) << true;
        }
    }

    void sizeDecidesWhetherTheFileIsRead()
    {
        QFETCH(Kind, kind);
        QFETCH(qint64, size);
        QFETCH(bool, sparse);
        HardTimeout timeout("starting on a large user file", 120s);
        const QString path = pathOf(kind);
        if (sparse) {
            // Valid content followed by a gigabyte that costs no disk.
            QVERIFY(writeValid(kind));
            QVERIFY(QFile::resize(path, size));
        } else {
            QVERIFY(writeValid(kind, size));
        }
        QCOMPARE(QFileInfo(path).size(), size);
        const bool readable = size <= UserFile::MaxBytes;

        MessageCapture messages;
        Outcome outcome;
        qint64 largest = 0;
        {
            LargestAllocation allocation;
            outcome = startUp(kind);
            largest = allocation.bytes();
        }
        if (readable) {
            QCOMPARE(outcome.name, KeptName);
            QVERIFY(asideCopies(kind).isEmpty());
            QCOMPARE(QFileInfo(path).size(), size);
            return;
        }
        QVERIFY2(largest < UserFile::MaxBytes, qPrintable(QString::number(largest)));
        QVERIFY(outcome.fresh);
        QVERIFY(outcome.name != KeptName);
        const QStringList aside = asideCopies(kind);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QFileInfo(m_dir->filePath(aside.first())).size(), size);
        QVERIFY2(messages.contains(QStringLiteral("larger than 4 MiB")),
            qPrintable(messages.lines().join(QLatin1Char('\n'))));
        QVERIFY(messages.contains(aside.first()));
        checkWrittenAfresh(path);
    }

    // A FIFO in place of the file would hold the open (no writer) or feed it
    // without end: it is refused by its type and kept aside.
    void fifoIsSetAsideWithoutBlocking_data()
    {
        QTest::addColumn<Kind>("kind");
        for (const Kind kind : AllKinds)
            QTest::newRow(fileName(kind).toLatin1().constData()) << kind;
    }

    void fifoIsSetAsideWithoutBlocking()
    {
        QFETCH(Kind, kind);
        const QString path = pathOf(kind);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        HardTimeout timeout("starting on a FIFO", 60s);
        MessageCapture messages;
        const Outcome outcome = startUp(kind);
        QVERIFY(outcome.fresh);
        const QStringList aside = asideCopies(kind);
        QCOMPARE(aside.size(), 1);
        struct stat info;
        QCOMPARE(::lstat(QFile::encodeName(m_dir->filePath(aside.first())).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        QVERIFY2(messages.contains(QStringLiteral("not a regular file")),
            qPrintable(messages.lines().join(QLatin1Char('\n'))));
        checkWrittenAfresh(path);
    }
};

VESK_TEST_MAIN(TestUserFile)
#include "tst_UserFile.moc"
