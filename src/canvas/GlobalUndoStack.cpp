// SPDX-License-Identifier: MIT
#include "canvas/GlobalUndoStack.h"

#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

namespace {

QPointer<QUndoStack> &stackHolder()
{
    // A function-local static created on first use; the guarded pointer reads back as null once
    // the registered stack is destroyed.
    static QPointer<QUndoStack> stack;
    return stack;
}

} // namespace

QUndoStack *globalUndoStack() { return stackHolder().data(); }

void setGlobalUndoStack(QUndoStack *stack) { stackHolder() = stack; }

void pushOrApply(QUndoCommand *command)
{
    if (!command)
        return;
    if (QUndoStack *stack = globalUndoStack()) {
        stack->push(command);
        return;
    }
    // Without a stack, the edit is applied once and the command freed, which leaves nothing to
    // undo.
    command->redo();
    delete command;
}
