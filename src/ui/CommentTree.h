// SPDX-License-Identifier: MIT
#pragma once

#include <QTreeWidget>

// The comment sidebar's tree of rows. A change of the window's look (the
// style sheet the look keys set) lays a tree view out again, every row of
// it; this tree puts that off while it is hidden and does it once when it
// shows, so that a board of many threads does not slow each change of look
// while nobody sees its list.
class CommentTree : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CommentTree(QWidget *parent = nullptr);

    // Whether a change of look waits for the tree to show.
    bool isRestylePending() const { return m_restylePending; }

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool m_restylePending = false;
};
