// SPDX-License-Identifier: MIT
// Shows the crash handler's message in a message box. The crashed process
// cannot safely run Qt any more, so it starts this program, passes the text as
// the only argument and waits until the user has dismissed the box.
#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    // The paths in the text are in the file-name encoding.
    const QString text = QString::fromLocal8Bit(argv[1]);
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vesk Crash Handler"), text, QMessageBox::Ok);
    // Paths are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 0;
}
