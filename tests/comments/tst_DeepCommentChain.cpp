// SPDX-License-Identifier: MIT
// A chain of a hundred thousand replies through the whole board (the same
// checks as tst_CommentStorage's twenty thousand, in a program of its own
// for the time they take under the sanitizers).
#include "DeepCommentChain.h"
#include "VeskTest.h"

#include <QLoggingCategory>

class TestDeepCommentChain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Loads log two lines per record: not what this test reads.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void hundredThousandDeep() { DeepCommentChain::check(100000); }
};

VESK_TEST_MAIN(TestDeepCommentChain)
#include "tst_DeepCommentChain.moc"
