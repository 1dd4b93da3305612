// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/WorkerLink.h"

#include <QThread>

#include <memory>

namespace {

class Owner : public QObject
{
public:
    QList<int> reports;
    QList<QThread *> threads;
};

// Posts the reports from a thread of its own, and waits until it has.
void postFromAWorker(const std::shared_ptr<WorkerLink<Owner>> &link, const QList<int> &values)
{
    std::unique_ptr<QThread> worker(QThread::create([link, values]() {
        for (int value : values) {
            link->post([value](Owner *owner) {
                owner->reports.append(value);
                owner->threads.append(QThread::currentThread());
            });
        }
    }));
    worker->start();
    worker->wait();
}

} // namespace

class TestWorkerLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Reports come to the owner on its own thread, in the order posted.
    void reportsRunOnTheOwnersThread()
    {
        Owner owner;
        auto link = std::make_shared<WorkerLink<Owner>>(&owner);
        postFromAWorker(link, { 1, 2, 3 });
        QVERIFY(owner.reports.isEmpty());
        QTRY_COMPARE(owner.reports, QList<int>({ 1, 2, 3 }));
        QCOMPARE(owner.threads, QList<QThread *>(3, QThread::currentThread()));
        QVERIFY(link->isAttached());
    }

    // Once the owner lets go, nothing more reaches it: neither what is
    // posted from then on nor what was posted before and has not run yet.
    // An owner deleted with reports on their way is never reached either.
    void nothingRunsOnceTheOwnerLetsGo()
    {
        Owner owner;
        auto link = std::make_shared<WorkerLink<Owner>>(&owner);
        postFromAWorker(link, { 1 });
        link->detach();
        QVERIFY(!link->isAttached());
        postFromAWorker(link, { 2 });
        // A report posted after all of those, to a second owner, marks when
        // they would have run.
        Owner marker;
        auto markerLink = std::make_shared<WorkerLink<Owner>>(&marker);
        postFromAWorker(markerLink, { 3 });
        QTRY_COMPARE(marker.reports, QList<int>({ 3 }));
        QVERIFY(owner.reports.isEmpty());

        auto *gone = new Owner;
        auto goneLink = std::make_shared<WorkerLink<Owner>>(gone);
        postFromAWorker(goneLink, { 4 });
        goneLink->detach();
        delete gone;
        postFromAWorker(markerLink, { 5 });
        QTRY_COMPARE(marker.reports, QList<int>({ 3, 5 }));
    }
};

VESK_TEST_MAIN(TestWorkerLink)
#include "tst_WorkerLink.moc"
