// SPDX-License-Identifier: MIT
#pragma once

class QUndoCommand;
class QUndoStack;

// The one process-wide undo stack. The main window creates it and registers it
// here; it is null before that, and every caller then applies its edit
// directly, without undo. Reading it has no side effect.
QUndoStack *globalUndoStack();

// Registers (or, with null, clears) the process-wide stack. The stack is held
// by a guarded pointer, so a destroyed stack reads back as null.
void setGlobalUndoStack(QUndoStack *stack);

// Hands a new command to the process-wide stack, whose push runs its redo();
// without a stack, runs redo() once and deletes the command, so the edit stays
// made without undo. Takes ownership of the command either way.
void pushOrApply(QUndoCommand *command);
