// SPDX-License-Identifier: MIT
// Ends the program while one job of the decoding queue runs and another
// waits for its turn behind it. The waiting one must be dropped (its failure
// reported, which lets the running one finish) and the running one waited
// for, both before the application object is gone; the exit code tells how
// it went. A queue that left its work to the process's end would hang here.
// Meanwhile a read hangs on a file that never answers (a FIFO nobody
// writes): the end must not wait for it.
#include "items/DecodeQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <atomic>

namespace {

QSemaphore started;
QSemaphore gate;
std::atomic<bool> finished { false };
std::atomic<bool> finishedWithTheApplication { false };
std::atomic<bool> waitingRan { false };
std::atomic<bool> waitingFailed { false };

} // namespace

int main(int argc, char *argv[])
{
    {
        QCoreApplication app(argc, argv);
        DecodeQueue &queue = DecodeQueue::instance();
        static QTemporaryDir dir;
        const QString silent = dir.filePath(QStringLiteral("share"));
        if (::mkfifo(QFile::encodeName(silent).constData(), 0600) != 0)
            return 7;
        static QSemaphore reading;
        queue.read([silent]() {
            reading.release();
            QFile file(silent);
            if (file.open(QIODevice::ReadOnly))
                file.readAll();
        });
        reading.acquire();
        // One job at a time: the second waits for the first.
        queue.setBudget(1);
        queue.run(1, []() {
            started.release();
            gate.acquire();
            finishedWithTheApplication = QCoreApplication::instance() != nullptr;
            finished = true;
        });
        queue.run(
            1, []() { waitingRan = true; },
            []() {
                waitingFailed = true;
                gate.release();
            });
        started.acquire();
    }
    if (!finished)
        return 3;
    if (!finishedWithTheApplication)
        return 4;
    if (waitingRan || !waitingFailed)
        return 5;
    // Asked for once the application is gone, a job fails at once.
    bool failedAtOnce = false;
    DecodeQueue::instance().run(
        1, []() {}, [&failedAtOnce]() { failedAtOnce = true; });
    return failedAtOnce ? 0 : 6;
}
