// SPDX-License-Identifier: MIT
#pragma once

#include "comments/Comment.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QPoint;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The "BOARD DISCUSSIONS" panel: every thread of the board as a tree of
// rows (the thread, its replies below it), a reply box and "SEND". It only
// shows the records it is given and reports what the user asks for; the
// main window makes the changes and refills it.
//
// Thread rows show the title ("Thread" without one) and can be renamed by a
// double click; the editor holds the title alone, without the resolved
// mark. Reply rows show "author: text". Replies nest below their parents up
// to MaxNestedDepth levels; deeper ones are listed, in order, at that level,
// so that a thread of any depth shows without nesting the tree further.
//
// The comment last clicked or focused is the current one: "SEND" replies to
// it, or starts a thread when there is none. It outlives a refill.
class CommentSidebar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PanelWidth = 300;
    // Reply levels shown nested below a thread.
    static constexpr int MaxNestedDepth = 8;
    // Row data: the comment id (the one the rows are looked up by), and for
    // thread rows the bare title and the resolved state.
    static constexpr int IdRole = Qt::UserRole;
    static constexpr int TitleRole = Qt::UserRole + 1;
    static constexpr int ResolvedRole = Qt::UserRole + 2;

    explicit CommentSidebar(QWidget *parent = nullptr);

    // Rebuilds the tree from the thread roots, in list order, and expands it
    // all; reports no title change while doing so. The current comment stays.
    void setComments(const QList<std::shared_ptr<Comment>> &roots);
    // Adds the row of a comment (a thread row without a parent row) and the
    // rows of everything below it.
    void addCommentItem(QTreeWidgetItem *parentRow, const std::shared_ptr<Comment> &comment);
    // Makes the comment current, and selects, reveals and scrolls to its row
    // (the first found breadth-first); no row leaves nothing selected.
    void focusComment(const QString &id);

    QString currentCommentId() const { return m_currentCommentId; }
    // Forgets the current comment (another board was opened).
    void clearCurrentComment() { m_currentCommentId.clear(); }

    // For a receiver of replyRequested, while it runs: the text is not taken,
    // and stays in the box.
    void refuseReply() { m_replyRefused = true; }

    QTreeWidget *tree() const { return m_tree; }
    QTextEdit *input() const { return m_input; }
    QPushButton *sendButton() const { return m_sendButton; }

Q_SIGNALS:
    // "SEND" with text: a reply to parentId (empty: a new thread).
    void replyRequested(const QString &parentId, const QString &content);
    // Declared for a resolve control; nothing emits it yet.
    void resolveRequested(const QString &id, bool resolved);
    // Declared; the close button hides the panel without it.
    void closed();
    // A row was clicked.
    void jumpToCanvas(const QString &id);
    // The user finished editing a thread row.
    void threadTitleChanged(const QString &id, const QString &newTitle);
    // "Delete Entire Thread" on a row: the id of the row's thread.
    void deleteRequested(const QString &id);

public Q_SLOTS:
    void onSendClicked();
    void onItemClicked(QTreeWidgetItem *item, int column);
    void onItemDoubleClicked(QTreeWidgetItem *item, int column);
    void onItemChanged(QTreeWidgetItem *item, int column);

private:
    void showRowMenu(const QPoint &pos);
    // Sets a thread row's text from its title and resolved state.
    static void decorateThreadRow(QTreeWidgetItem *row);

    QTreeWidget *m_tree = nullptr;
    QTextEdit *m_input = nullptr;
    QPushButton *m_sendButton = nullptr;
    QString m_currentCommentId;
    bool m_replyRefused = false;
};
