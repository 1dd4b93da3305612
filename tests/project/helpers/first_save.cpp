// SPDX-License-Identifier: MIT
// Puts every picture of a folder on a new board and saves it into a new
// project, as Save As does for a board that was never saved. Arguments: the
// folder of pictures, the project's path, and a file size in bytes (0 for
// none): any write of this process past that size kills it (SIGXFSZ) in the
// middle of the save, wherever that write falls. Exits 0 once the board is
// saved, 1 when the save failed.
#include "BoardFixture.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"
#include "project/Vesk.h"

#include <QApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    if (argc < 4)
        return 2;
    VeskTest::isolateUserFolders();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    Fixture::useDeviceId(QStringLiteral("VESK-ADTS-SAVE-AAA2"));
    const QDir pictures(QString::fromLocal8Bit(argv[1]));
    const QString project = QString::fromLocal8Bit(argv[2]);
    const rlim_t limit = std::strtoull(argv[3], nullptr, 10);

    CanvasScene scene;
    int placed = 0;
    for (const QString &name : pictures.entryList(QDir::Files, QDir::Name)) {
        auto *image = new ImageItem(pictures.filePath(name), QString());
        scene.addItem(image);
        image->setPos((placed % 10) * 60, (placed / 10) * 60);
        ++placed;
    }
    Vesk core;
    core.setScene(&scene);

    if (limit > 0) {
        // Killed, not told: a write past the limit ends the process at once,
        // as a power cut or a kill would. No core file.
        const rlimit noCore { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit size {};
        getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &size);
    }
    const bool saved = core.createProject(project) && core.saveProject();
    std::printf("%d pictures %s\n", placed, saved ? "saved" : "not saved");
    return saved ? 0 : 1;
}
