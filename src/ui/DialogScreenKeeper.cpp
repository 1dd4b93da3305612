// SPDX-License-Identifier: MIT
#include "ui/DialogScreenKeeper.h"

#include "ui/ScreenFit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace {

bool isKeptDialog(const QObject *object)
{
    const auto *dialog = qobject_cast<const QDialog *>(object);
    return dialog && dialog->isWindow();
}

} // namespace

DialogScreenKeeper::DialogScreenKeeper(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, &DialogScreenKeeper::watchScreen);
}

void DialogScreenKeeper::install()
{
    if (!qApp || qApp->findChild<DialogScreenKeeper *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new DialogScreenKeeper(qApp);
}

bool DialogScreenKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && isKeptDialog(watched)) {
        auto *dialog = static_cast<QWidget *>(watched);
        // Before it is mapped, so that it first shows where it fits; and
        // once more after the dialog's own handling of its showing, which
        // may size it anew (a message box does).
        ScreenFit::keepWithin(dialog);
        QTimer::singleShot(0, dialog, [dialog] { ScreenFit::keepWithin(dialog); });
    } else if (event->type() == QEvent::Resize && isKeptDialog(watched)
        && static_cast<QWidget *>(watched)->isVisible()) {
        // Grown while open (its contents restyled, the window beneath it
        // made anew): back within the area once the growth is done.
        // Only a dialog larger than the area: one being placed and framed is
        // left to the window manager.
        auto *dialog = static_cast<QWidget *>(watched);
        QScreen *screen = dialog->screen();
        const QSize frame = dialog->size().grownBy(ScreenFit::frameMargins(dialog));
        const QSize room = screen ? ScreenFit::centredShare(screen->availableGeometry()).size() : QSize();
        if (screen && (frame.width() > room.width() || frame.height() > room.height()))
            QTimer::singleShot(0, dialog, [dialog] { ScreenFit::keepWithin(dialog); });
    }
    return QObject::eventFilter(watched, event);
}

void DialogScreenKeeper::watchScreen(QScreen *screen)
{
    connect(screen, &QScreen::availableGeometryChanged, this,
        [this, screen = QPointer<QScreen>(screen)] { keepDialogsOn(screen); });
}

void DialogScreenKeeper::keepDialogsOn(QScreen *screen)
{
    if (!screen)
        return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (isKeptDialog(window) && window->isVisible() && window->screen() == screen)
            ScreenFit::keepWithin(window);
    }
}
