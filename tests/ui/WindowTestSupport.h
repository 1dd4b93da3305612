// SPDX-License-Identifier: MIT
#pragma once

// What the tests of the main window's panels share: a window with a
// recording button bar, shown and styled, and a profile that already has the
// user's name, so that no first-run welcome comes up in the middle of a test.

#include "RecordingThumbnailButtonBar.h"
#include "VeskTest.h"
#include "settings/IdentityManager.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace WindowTestSupport {

inline void nameTheUser(const QString &name = QStringLiteral("Tester"))
{
    // A profile must exist first: initializing an empty one renames it.
    IdentityManager::instance()->initialize();
    IdentityManager::instance()->setUsername(name);
}

inline std::unique_ptr<MainWindow> makeWindow()
{
    return std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
}

inline std::unique_ptr<MainWindow> showWindow()
{
    std::unique_ptr<MainWindow> window = makeWindow();
    window->show();
    QApplication::setActiveWindow(window.get());
    if (!QTest::qWaitForWindowActive(window.get(), VeskTest::TryTimeoutMs))
        qWarning("the window did not become active");
    // The first restyle connects the empty board's Browse and Recent.
    if (!QTest::qWaitFor([&window] { return window->restyleCount() > 0; }, VeskTest::TryTimeoutMs))
        qWarning("the window was never styled");
    return window;
}

} // namespace WindowTestSupport
