// SPDX-License-Identifier: MIT
#pragma once

#include "canvas/GlobalUndoStack.h"

#include <QUndoStack>

// A fresh undo stack that is the process-wide one for as long as it lives:
// made, it registers itself; destroyed, it clears the registration (unless a
// test has registered another stack meanwhile). A test that wants the board
// without undo calls setGlobalUndoStack(nullptr) itself.
class TestUndoStack : public QUndoStack
{
public:
    explicit TestUndoStack(QObject *parent = nullptr)
        : QUndoStack(parent)
    {
        setGlobalUndoStack(this);
    }

    ~TestUndoStack() override
    {
        if (globalUndoStack() == this)
            setGlobalUndoStack(nullptr);
    }
};
