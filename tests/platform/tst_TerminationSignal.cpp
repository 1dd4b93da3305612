// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "platform/TerminationSignal.h"

#include <QSignalSpy>

#include <csignal>

class TestTerminationSignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // SIGTERM is heard as a signal of the event loop, once for each time
    // it came, and the process goes on; once the object goes, the handling
    // that was in force before is back.
    void sigtermIsHeardByTheEventLoop()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction before = {};
        QCOMPARE(::sigaction(SIGTERM, &ignore, &before), 0);
        {
            TerminationSignal termination;
            QVERIFY(termination.isActive());
            QSignalSpy received(&termination, &TerminationSignal::received);
            QCOMPARE(::raise(SIGTERM), 0);
            QTRY_COMPARE(received.size(), 1);
            QCOMPARE(::raise(SIGTERM), 0);
            QTRY_COMPARE(received.size(), 2);

            // A second one in the same process does not take it over.
            TerminationSignal second;
            QVERIFY(!second.isActive());
        }
        struct sigaction after = {};
        QCOMPARE(::sigaction(SIGTERM, &before, &after), 0);
        QVERIFY(after.sa_handler == SIG_IGN);
    }
};

VESK_TEST_MAIN(TestTerminationSignal)
#include "tst_TerminationSignal.moc"
