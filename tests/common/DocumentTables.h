// SPDX-License-Identifier: MIT
#pragma once

// Every table a document holds, nested ones included: what a test looks at
// to see what the reader built of a note's HTML.

#include <QList>
#include <QTextFrame>
#include <QTextTable>

namespace Fixture {

inline QList<QTextTable *> tablesOf(QTextFrame *frame)
{
    QList<QTextTable *> tables;
    const QList<QTextFrame *> children = frame->childFrames();
    for (QTextFrame *child : children) {
        if (auto *table = qobject_cast<QTextTable *>(child))
            tables.append(table);
        tables += tablesOf(child);
    }
    return tables;
}

} // namespace Fixture
