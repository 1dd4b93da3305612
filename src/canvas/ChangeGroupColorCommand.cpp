// SPDX-License-Identifier: MIT
#include "canvas/ChangeGroupColorCommand.h"

#include "items/GroupItem.h"

// Both colours come from the caller, so the first redo on push sets newColor, and undo puts back
// oldColor even if the group was recoloured elsewhere in between.
ChangeGroupColorCommand::ChangeGroupColorCommand(
    GroupItem *group, const QColor &oldColor, const QColor &newColor, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Change Group Color"), parent)
    , m_group(group)
    , m_oldColor(oldColor)
    , m_newColor(newColor)
{
}

void ChangeGroupColorCommand::undo()
{
    if (m_group)
        m_group->setColor(m_oldColor);
}

void ChangeGroupColorCommand::redo()
{
    if (m_group)
        m_group->setColor(m_newColor);
}
