// SPDX-License-Identifier: MIT
#pragma once

#include "TestPaths.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace VeskTest {

// Points HOME and the XDG user folders at a fresh temporary folder of this
// process, so that tests running side by side never share settings, profiles
// or identities, and never touch the real user's files. Call before the
// application object exists.
inline QString isolateUserFolders()
{
    static std::unique_ptr<QTemporaryDir> home;
    home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vesk-test-XXXXXX"));
    const QByteArray root = home->path().toLocal8Bit();
    for (const char *sub : { "data", "config", "cache" })
        QDir(home->path()).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    return home->path();
}

inline QString sharedFixture(const QString &relative) { return QStringLiteral(VESK_SHARED_FIXTURES "/") + relative; }

// How long a QTRY_* without a time-out of its own waits for its condition.
// Qt's five seconds hold on an idle machine; the suite runs its programs side
// by side, under the sanitizers, often beside a build. A wait still ends as
// soon as its condition holds.
constexpr int TryTimeoutMs = 30000;

} // namespace VeskTest

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, VeskTest::TryTimeoutMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, VeskTest::TryTimeoutMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, VeskTest::TryTimeoutMs)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, VeskTest::TryTimeoutMs)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, VeskTest::TryTimeoutMs)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, VeskTest::TryTimeoutMs)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, VeskTest::TryTimeoutMs)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, VeskTest::TryTimeoutMs)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, VeskTest::TryTimeoutMs)

// QTEST_MAIN with the program's application name and isolated user folders.
// The program's debug lines are on: tests read them.
#define VESK_TEST_MAIN(TestObject)                                                                                     \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        VeskTest::isolateUserFolders();                                                                                \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setApplicationName(QStringLiteral("Vesk"));                                                      \
        QApplication::setApplicationVersion(QStringLiteral("0.0.3"));                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        QLoggingCategory::setFilterRules(QStringLiteral("vesk.debug=true"));                                           \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
