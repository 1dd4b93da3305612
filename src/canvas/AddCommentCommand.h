// SPDX-License-Identifier: MIT
#pragma once

#include "comments/AddCommentOperation.h"

#include <QPointer>
#include <QUndoCommand>

class CanvasScene;

// Starts a comment thread ("Add Comment"): redo applies the add-comment
// record to the board, undo removes that comment with all its replies. An
// untitled thread is titled by the first redo ("Thread " and the next thread
// number); the command keeps that title, so undo and redo bring the thread
// back under the same name instead of using up new numbers.
class AddCommentCommand : public QUndoCommand
{
public:
    AddCommentCommand(CanvasScene *scene, const AddCommentOperation &operation, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

    const AddCommentOperation &operation() const { return m_operation; }

private:
    QPointer<CanvasScene> m_scene;
    AddCommentOperation m_operation;
};
