// SPDX-License-Identifier: MIT
// Puts the PDF document named by the first argument in an item and ends the
// program, the item deleted first as the window deletes its board: at once
// (the document is being read then) or, with the second argument "laid-out",
// once its pages are counted (its renders are under way then). The exit
// code tells whether the program ended cleanly.
#include "items/PDFItem.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    auto *item = new PDFItem(QString::fromLocal8Bit(argv[1]));
    if (argc > 2 && qstrcmp(argv[2], "laid-out") == 0) {
        while (!item->isLaidOut())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (item->isRendered())
            return 3;
    }
    delete item;
    return 0;
}
