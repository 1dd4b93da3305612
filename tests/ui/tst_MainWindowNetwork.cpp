// SPDX-License-Identifier: MIT
#include "MessageCapture.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "network/NetworkManager.h"
#include "project/Vesk.h"
#include "settings/SettingsManager.h"
#include "ui/CollaborationDialog.h"
#include "ui/MainWindow.h"
#include "ui/TopBar.h"
#include "ui/WindowButton.h"

#include <QPushButton>
#include <QTimer>

class MainWindowNetworkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SettingsManager::instance()->setValue(QStringLiteral("localDiscovery"), false); }

    // The window starts networking once, without waiting for the credential
    // store: it listens as soon as the store has answered.
    void theWindowStartsNetworkingOnce()
    {
        MessageCapture log;
        MainWindow window(nullptr, new RecordingThumbnailButtonBar);
        NetworkManager *network = window.core()->networkManager();
        QVERIFY(!network->isListening());
        QTRY_VERIFY(network->isListening());
        QCOMPARE(log.count(QStringLiteral("Vesk: Network started on port")), 1);
        window.core()->startNetwork();
        QCOMPARE(log.count(QStringLiteral("Vesk: Network started on port")), 1);
    }

    // The share command runs the collaboration dialog for the core, modally,
    // over the window.
    void theShareCommandOpensTheDialog()
    {
        MainWindow window(nullptr, new RecordingThumbnailButtonBar);
        int opened = 0;
        QWidget *parent = nullptr;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto *dialog = qobject_cast<CollaborationDialog *>(QApplication::activeModalWidget())) {
                ++opened;
                parent = dialog->parentWidget();
                dialog->reject();
            }
        });
        // The title strip offers the share button because the window answers it.
        auto *topBar = window.findChild<TopBar *>();
        QVERIFY(topBar);
        QPushButton *share = topBar->button(WindowButton::Share);
        QVERIFY(share->isVisibleTo(topBar));
        poll.start();
        share->click();
        poll.stop();
        QCOMPARE(opened, 1);
        QCOMPARE(parent, &window);
        QVERIFY(window.findChildren<CollaborationDialog *>().isEmpty());
    }
};

VESK_TEST_MAIN(MainWindowNetworkTest)
#include "tst_MainWindowNetwork.moc"
