// SPDX-License-Identifier: MIT
#pragma once

#include <QAction>
#include <QMenu>

// The first entry of the menu or its submenus, depth first, with the text.
inline QAction *findAction(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction *inner = findAction(action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}
