// SPDX-License-Identifier: MIT
#include "items/PictureMemory.h"
#include "platform/CrashHandler.h"
#include "platform/Logging.h"
#include "platform/PixelMemory.h"
#include "platform/TerminationSignal.h"
#include "project/TerminationQuit.h"
#include "ui/DialogScreenKeeper.h"
#include "ui/MainWindow.h"
#include "ui/UnattendedQuit.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <sodium.h>

int main(int argc, char *argv[])
{
    // Before any thread exists: the pictures' decoding threads then free
    // into the heap that the rest of the program takes from.
    PixelMemory::shareOneHeap();
    // Before anything else, so that a crash anywhere after this is reported.
    installCrashHandler();
    // A failure is reported by the window, which starts the crypto helpers again.
    [[maybe_unused]] const int sodiumStatus = sodium_init();

    QApplication app(argc, argv);
    // Before the window exists: the per-user folders are named after it.
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    QApplication::setApplicationVersion(QStringLiteral("0.0.3"));
    // Every dialog shows within its screen's free area, and stays within it.
    DialogScreenKeeper::install();

    // What runs that ended without cleaning up left in the cache folder.
    const int spills = PictureMemory::removeLeftSpills();
    if (spills > 0)
        qCDebug(lcVesk) << "Removed" << spills << "picture folders left behind";

    MainWindow window;

    // Asked by the system to end, the program ends as on a quit: changes
    // are saved where the board has a file. A save that fails keeps it
    // running, as it keeps the window of a quit.
    TerminationQuit termination(window.core(), [&window](TerminationQuit::Answer answer) {
        if (UnattendedQuit::close(window, answer))
            QCoreApplication::quit();
        else
            qWarning() << "Vesk: The board could not be saved; not ending";
    });
    TerminationSignal terminationSignal;
    QObject::connect(&terminationSignal, &TerminationSignal::received, &termination, &TerminationQuit::request);

    qDebug() << "=== Vesk Launch Sequence ===";
    qDebug() << "CWD:" << QDir::currentPath();
    qDebug() << "Args Count:" << argc;
    for (int i = 0; i < argc; ++i)
        qDebug() << "Arg" << i << ":" << argv[i];

    // The one argument is a project to open; anything after it is ignored.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        // Resolved now, against the folder the program was started in.
        const QString pending = QFileInfo(arguments.at(1)).absoluteFilePath();
        qDebug() << "Setting pending file:" << pending;
        window.setPendingFile(pending);
    }

    window.show();
    return app.exec();
}
