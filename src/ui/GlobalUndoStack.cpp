// SPDX-License-Identifier: MIT
#include "ui/GlobalUndoStack.h"

#include <QPointer>
#include <QUndoStack>

namespace {

QPointer<QUndoStack> &stackHolder()
{
    // A guarded pointer: after the registered stack is destroyed, globalUndoStack returns null,
    // not a dangling address.
    static QPointer<QUndoStack> stack;
    return stack;
}

} // namespace

QUndoStack *globalUndoStack() { return stackHolder().data(); }

void setGlobalUndoStack(QUndoStack *stack) { stackHolder() = stack; }
