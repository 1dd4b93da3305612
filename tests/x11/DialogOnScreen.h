// SPDX-License-Identifier: MIT
#pragma once

// Whether a dialog shows whole on its screen: what the tests on a small or
// scaled X display check of every dialog.

#include <QLayout>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace DialogOnScreen {

inline QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Empty when the dialog, with its frame (as given, else as the program
// keeps it), lies within its screen's free area, is not smaller than its
// contents can be laid out in, and each named button (its text without the
// mark of its shortcut key; scrolled to where it lies among fields that
// scroll) shows whole there, at least as large as its text needs, and the
// dialog leaves the tray icon (where given) in sight; else what is wrong.
inline QString notWhole(
    QWidget *dialog, const QStringList &buttonTexts, const QRect &trayIcon = QRect(), const QRect &framed = QRect())
{
    const QRect available = dialog->screen()->availableGeometry();
    const QRect frame = framed.isNull() ? dialog->frameGeometry() : framed;
    if (!available.contains(frame))
        return QStringLiteral("the dialog %1 is not within the free area %2").arg(describe(frame), describe(available));
    // A frame over no more than the icon's outermost pixels leaves it in
    // sight and to be clicked.
    if (!trayIcon.isNull() && frame.intersects(trayIcon.marginsRemoved(QMargins(1, 1, 1, 1))))
        return QStringLiteral("the dialog %1 covers the tray icon at %2").arg(describe(frame), describe(trayIcon));
    // Made smaller than its contents can be laid out in, a dialog cuts its
    // fields and texts; what may be longer than the room scrolls.
    if (const QLayout *layout = dialog->layout()) {
        const QSize needed = layout->totalMinimumSize();
        if (dialog->width() < needed.width() || dialog->height() < needed.height())
            return QStringLiteral("the dialog's contents need %1x%2 and are squeezed into %3x%4")
                .arg(needed.width())
                .arg(needed.height())
                .arg(dialog->width())
                .arg(dialog->height());
    }
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    for (const QString &text : buttonTexts) {
        const auto named
            = [&](QPushButton *button) { return QString(button->text()).remove(QLatin1Char('&')) == text; };
        // A part of the dialog may hold hidden buttons of the same name.
        auto found = std::find_if(buttons.cbegin(), buttons.cend(),
            [&](QPushButton *button) { return named(button) && button->isVisibleTo(dialog); });
        if (found == buttons.cend())
            found = std::find_if(buttons.cbegin(), buttons.cend(), named);
        if (found == buttons.cend())
            return QStringLiteral("no button \"%1\"").arg(text);
        QPushButton *button = *found;
        // A button among fields that scroll is scrolled to, as a user does.
        for (QWidget *walk = button->parentWidget(); walk && walk != dialog; walk = walk->parentWidget()) {
            if (auto *room = qobject_cast<QScrollArea *>(walk))
                room->ensureWidgetVisible(button);
        }
        const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (!button->isVisible() || !available.contains(shown)
            || button->visibleRegion().boundingRect() != button->rect()
            || button->width() < button->minimumSizeHint().width())
            return QStringLiteral("\"%1\" at %2 does not show whole (visible: %3, its text needs %4 px)")
                .arg(text, describe(shown), describe(button->visibleRegion().boundingRect()))
                .arg(button->minimumSizeHint().width());
    }
    return QString();
}

} // namespace DialogOnScreen
