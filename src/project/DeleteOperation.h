// SPDX-License-Identifier: MIT
#pragma once

#include "project/Operation.h"

// The record "DELETE": an item's removal. Its JSON is the common keys alone.
// Nothing in the program writes it; logs may hold it.
class DeleteOperation : public Operation
{
public:
    DeleteOperation() = default;
    explicit DeleteOperation(const QString &targetId);

    int typeId() const override { return 3; }
    QString typeName() const override { return QStringLiteral("DELETE"); }

    // Removes the registered item of targetId and destroys it with its
    // children; every id of the destroyed subtree leaves the registry. False
    // when no item is registered under targetId.
    bool apply(CanvasScene *scene) override;
};
