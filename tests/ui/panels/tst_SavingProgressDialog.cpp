// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/panels/SavingProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

class TestSavingProgressDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void construction()
    {
        SavingProgressDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Saving..."));
        QCOMPARE(dialog.windowModality(), Qt::NonModal);
        const Qt::WindowFlags flags = dialog.windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        for (Qt::WindowType button : { Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                 Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint })
            QVERIFY(!flags.testFlag(button));
        QCOMPARE(dialog.minimumSize(), QSize(300, 100));
        QCOMPARE(dialog.maximumSize(), QSize(300, 100));
        QCOMPARE(dialog.status(), QStringLiteral("Saving project..."));
        auto *bar = dialog.findChild<QProgressBar *>();
        QVERIFY(bar);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        QVERIFY(!bar->isTextVisible());
    }

    // The caller keeps the GUI thread busy while it saves: each setter lets
    // what is queued run, so the dialog paints.
    void settersLetQueuedWorkRun()
    {
        SavingProgressDialog dialog;
        dialog.show();
        int ran = 0;
        QTimer::singleShot(0, &dialog, [&ran] { ++ran; });
        dialog.setStatus(QStringLiteral("Saving workspace..."));
        QCOMPARE(ran, 1);
        QCOMPARE(dialog.findChild<QLabel *>()->text(), QStringLiteral("Saving workspace..."));
        QTimer::singleShot(0, &dialog, [&ran] { ++ran; });
        dialog.setProgress(40);
        QCOMPARE(ran, 2);
        QCOMPARE(dialog.progress(), 40);
    }

    // While it is up, the other windows go on taking input: the save waits
    // for its files with the window answering, and a click or a wheel turn
    // meanwhile is not swallowed.
    void letsTheOtherWindowsTakeInput()
    {
        QWidget other;
        auto *button = new QPushButton(QStringLiteral("Press"), &other);
        int presses = 0;
        connect(button, &QPushButton::clicked, button, [&presses] { ++presses; });
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // Clicks the way the window system delivers them, through the window.
        const auto click = [&]() {
            QTest::mouseClick(
                other.windowHandle(), Qt::LeftButton, Qt::NoModifier, button->mapTo(&other, button->rect().center()));
        };
        click();
        QCOMPARE(presses, 1);

        SavingProgressDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        click();
        QCOMPARE(presses, 2);
    }
};

VESK_TEST_MAIN(TestSavingProgressDialog)
#include "tst_SavingProgressDialog.moc"
