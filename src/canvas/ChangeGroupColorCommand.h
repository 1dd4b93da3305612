// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPointer>
#include <QUndoCommand>

class GroupItem;

// Recolours one group's background, undoably. A group that has gone is skipped.
class ChangeGroupColorCommand : public QUndoCommand
{
public:
    ChangeGroupColorCommand(
        GroupItem *group, const QColor &oldColor, const QColor &newColor, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    QPointer<GroupItem> m_group;
    QColor m_oldColor;
    QColor m_newColor;
};
