// SPDX-License-Identifier: MIT
#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QObject>
#include <QStringList>
#include <QTimer>

// While it lives, answers every popup menu that opens: triggers the entry
// with the given text (an empty text, or one the menu lacks, chooses
// nothing) and closes the menu. Records the entries of the last menu and how
// many menus it answered.
class PopupMenuPicker : public QObject
{
public:
    explicit PopupMenuPicker(const QString &choice)
        : m_choice(choice)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &PopupMenuPicker::poll);
        m_timer.start();
    }

    int menus = 0;
    QStringList entries;

private:
    void poll()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        ++menus;
        entries.clear();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            entries.append(action->text());
            if (!m_choice.isEmpty() && action->text() == m_choice)
                chosen = action;
        }
        if (chosen)
            chosen->trigger();
        menu->close();
    }

    QString m_choice;
    QTimer m_timer;
};
