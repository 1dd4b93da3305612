// SPDX-License-Identifier: MIT
// Ends the program while notes from outside are being measured and more
// wait for their turn. The measuring reads fonts that belong to the
// application object: the waiting notes must be dropped and the running
// ones waited for before that object is gone. A measuring left to go on
// past it aborts or crashes the program; reaching the end returns 0.
// With the argument "answering", a key was pressed just before, and the
// window never got round to answering it: the measuring waits for the
// answer (MeasurePause), and must be let go as the program ends.
#include "items/NoteItem.h"
#include "items/NoteMeasure.h"

#include <QApplication>
#include <QKeyEvent>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication app(argc, argv);
        const bool answering = app.arguments().contains(QStringLiteral("answering"));
        QString table = QStringLiteral("<table border=1>");
        for (int row = 0; row < 64; ++row)
            table += QStringLiteral("<tr>") + QStringLiteral("<td>cell</td>").repeated(64) + QStringLiteral("</tr>");
        table += QStringLiteral("</table>");
        // Kept to the end of the process: their measuring stays wanted
        // after the application object has gone.
        static auto *notes = new std::vector<NoteItem *>();
        QWidget window;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        for (int i = 0; i < 8; ++i) {
            notes->push_back(new NoteItem(QString()));
            notes->back()->receiveHtml(table);
            // Once the measuring has its threads: the key holds them.
            if (answering && i == 0)
                QCoreApplication::sendEvent(&window, &key);
        }
        while (NoteMeasure::pool().activeThreadCount() == 0)
            QThread::yieldCurrentThread();
    }
    return 0;
}
