// SPDX-License-Identifier: MIT
#pragma once

#include "comments/AddCommentOperation.h"
#include "comments/CommentThreadSnapshot.h"

#include <QPointer>
#include <QUndoCommand>

#include <optional>

class CanvasScene;

// Starts a comment thread ("Add Comment"): the first redo applies the
// add-comment record to the board (an untitled thread is titled "Thread "
// and the next thread number); undo removes that comment with all its
// replies. Every later redo brings back exactly what the undo before it
// removed: the thread with the replies sent to it, its title as renamed and
// the resolved states (see CommentThreadSnapshot), and nothing when the
// thread had already been deleted by other means.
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
    // What the last undo removed; none before the first undo.
    std::optional<CommentThreadSnapshot> m_removed;
};
