// SPDX-License-Identifier: MIT
// Ends the program while a picture's file has answered its header and then
// stopped answering (a share gone away in the middle of a read): the end
// must not wait for that read. The file answers only after the end has
// begun: its read returns then, and must start nothing on the decoding
// queue, which has ended. The exit code tells how it went; a program whose
// end waited for the read would hang here.
#include "StalledFiles.h"

#include "items/DecodeQueue.h"
#include "items/ImageItem.h"
#include "items/PictureLoad.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace {

constexpr int PatienceMs = 60000;

// Waits on the event loop until done says so; false after PatienceMs.
bool waitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(PatienceMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir share;
    auto files = std::make_unique<Fixture::StalledFiles>(share.path());
    QString path;
    std::atomic<bool> arrived { false };
    {
        QGuiApplication app(argc, argv);
        path = files->halfStalled(QStringLiteral("stalled.png"), Fixture::StalledFiles::pictureHead());
        if (path.isEmpty())
            return 7;
        QObject owner;
        bool sized = false;
        const std::shared_ptr<PictureLoad> load = PictureLoad::ofFile(
            &owner, path, QString(), [&sized](const QSize &) { sized = true; },
            [&arrived](DecodedPicture) { arrived = true; });
        // The header came, and the read of the rest waits for the file.
        if (!waitFor([&]() { return sized && files->opens(path) == 2; }))
            return 8;
        load->drop();
    }
    // The application is gone, and its decoding queue has ended.
    if (!DecodeQueue::instance().isFinished())
        return 3;
    // The file answers now: the read left behind returns (and the reader
    // goes, which a writer's open tells), and nothing more happens.
    files.reset();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            break;
        ::close(writer);
        if (waited.elapsed() > PatienceMs)
            return 4;
        QThread::msleep(5);
    }
    // Whatever the read would start fails at once, without a picture.
    bool failedAtOnce = false;
    DecodeQueue::instance().run(
        1, []() {}, [&failedAtOnce]() { failedAtOnce = true; });
    return failedAtOnce && !arrived ? 0 : 5;
}
