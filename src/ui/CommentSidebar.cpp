// SPDX-License-Identifier: MIT
#include "ui/CommentSidebar.h"

#include "ui/CommentTree.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QQueue>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

namespace {

const QString ResolvedMark = QStringLiteral("\u2713 ");

// The editor of a thread row holds the bare title: the resolved mark is
// decoration, not part of the title.
class ThreadTitleDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *line = qobject_cast<QLineEdit *>(editor);
        if (line && !index.parent().isValid()) {
            line->setText(index.data(CommentSidebar::TitleRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
};

// Fills a row from its comment: thread rows (depth 0) by title, replies by
// author and text.
void describeRow(QTreeWidgetItem *row, const Comment &comment)
{
    // Every row carries its comment id; focusComment searches by it, and clicks and the row menu
    // read it. ResolvedRole is stored on reply rows too, though only thread rows are redecorated
    // from it.
    row->setData(0, CommentSidebar::IdRole, comment.id);
    row->setData(0, CommentSidebar::ResolvedRole, comment.resolved);
    if (comment.depth == 0) {
        // Only depth-0 comments become editable, so a double click opens no editor on a reply row.
        // The depth comes from the comment itself, not from where the row sits in the tree.
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        row->setData(0, CommentSidebar::TitleRole, comment.threadTitle);
    }
    // For example, a depth-1 comment by "A" saying "hi" shows "A: hi". A depth-0 comment with an
    // empty title shows "Thread", and if it is resolved it shows the mark followed by "Thread".
    QString text = comment.depth > 0 ? comment.authorName + QStringLiteral(": ") + comment.content
                                     : (comment.threadTitle.isEmpty() ? QStringLiteral("Thread") : comment.threadTitle);
    if (comment.resolved) {
        text.prepend(ResolvedMark);
        row->setForeground(0, QBrush(Qt::gray));
    }
    row->setText(0, text);
}

// The level of a row: 0 for a thread row.
int rowLevel(const QTreeWidgetItem *row)
{
    // Counts ancestors: a top-level row is 0, its child 1, its grandchild 2.
    int level = 0;
    for (const QTreeWidgetItem *walk = row->parent(); walk; walk = walk->parent())
        ++level;
    return level;
}

// Adds the rows of everything below a comment whose row is at the given
// level, in a loop: each reply right after its parent's row (nested below it
// while the nesting allows, else beside it), the replies in their order.
void addReplyRows(QTreeWidgetItem *row, int level, const std::shared_ptr<Comment> &comment)
{
    struct Pending
    {
        std::shared_ptr<Comment> comment;
        QTreeWidgetItem *container;
        int level;
    };
    std::vector<Pending> pending;
    const auto queueReplies = [&pending](const Comment &parent, QTreeWidgetItem *parentRow, int parentLevel) {
        // A top-level parent always nests its replies, since there is no level beside it. Traced
        // with MaxNestedDepth 8: a reply to a level-7 row nests at level 8. A reply to that
        // level-8 row goes into its parent instead and stays at level 8.
        const bool nest = parentLevel < CommentSidebar::MaxNestedDepth || !parentRow->parent();
        QTreeWidgetItem *container = nest ? parentRow : parentRow->parent();
        const int replyLevel = nest ? parentLevel + 1 : parentLevel;
        // Last reply first: they come off the stack in their order.
        for (auto reply = parent.replies.crbegin(); reply != parent.replies.crend(); ++reply) {
            // A null reply is skipped together with everything below it.
            if (*reply)
                pending.push_back(Pending { *reply, container, replyLevel });
        }
    };
    // An explicit stack replaces recursion, so a thread of any depth adds no call-stack frames per
    // level. Popping visits each reply's subtree before its next sibling, which keeps the rows in
    // depth-first order.
    queueReplies(*comment, row, level);
    while (!pending.empty()) {
        // The entry is moved out before pop_back, because the reference from back() does not
        // survive the pop.
        const Pending next = std::move(pending.back());
        pending.pop_back();
        // Constructing with a parent appends the row as that parent's last child. Beside-rows
        // therefore land right after the rows just added for their parent's subtree.
        auto *replyRow = new QTreeWidgetItem(next.container);
        describeRow(replyRow, *next.comment);
        queueReplies(*next.comment, replyRow, next.level);
    }
}

// A thread row with everything below it, not yet in a tree (filling a row
// that is in no tree costs no view updates).
QTreeWidgetItem *threadRows(const std::shared_ptr<Comment> &root)
{
    // The row has no parent or tree yet; the caller inserts it.
    auto *row = new QTreeWidgetItem();
    describeRow(row, *root);
    addReplyRows(row, 0, root);
    return row;
}

} // namespace

CommentSidebar::CommentSidebar(QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(PanelWidth);
    // A plain QWidget paints its style-sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: rgba(20, 20, 25, 220); border-left: 1px solid rgba(255, 255, 255, 15);"));

    auto *layout = new QVBoxLayout(this);

    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 10, 10, 10);
    auto *title = new QLabel(QStringLiteral("BOARD DISCUSSIONS"), header);
    title->setStyleSheet(QStringLiteral("color: #aaa; font-weight: bold; font-size: 10pt;"));
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    auto *closeButton = new QPushButton(QStringLiteral("\u00d7"), header);
    closeButton->setFixedSize(24, 24);
    closeButton->setCursor(Qt::PointingHandCursor);
    closeButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: #aaa; font-size: 16px; border: none; "
                       "font-weight: bold; }QPushButton:hover { color: white; background: rgba(255,255,255,20); "
                       "border-radius: 12px; }"));
    // The button only hides the panel; it emits no signal.
    connect(closeButton, &QPushButton::clicked, this, &QWidget::hide);
    headerLayout->addWidget(closeButton);
    layout->addWidget(header);

    m_tree = new CommentTree(this);
    m_tree->setHeaderHidden(true);
    m_tree->setIndentation(15);
    m_tree->setEditTriggers(QAbstractItemView::DoubleClicked);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setStyleSheet(QStringLiteral("background: transparent; border: none; color: #eee;"));
    // The tree becomes the delegate's parent and deletes it.
    m_tree->setItemDelegate(new ThreadTitleDelegate(m_tree));
    layout->addWidget(m_tree);

    auto *inputArea = new QWidget(this);
    auto *inputLayout = new QVBoxLayout(inputArea);
    m_input = new QTextEdit(inputArea);
    m_input->setPlaceholderText(QStringLiteral("Reply or comment..."));
    m_input->setFixedHeight(60);
    m_input->setStyleSheet(QStringLiteral("QTextEdit {   background: rgba(255, 255, 255, 10);   border: 1px solid "
                                          "rgba(255, 255, 255, 10);   border-radius: 12px;   color: white;   "
                                          "padding: 8px; } QTextEdit:focus {   border: 1px solid rgba(255, 255, 255, "
                                          "20);   background: rgba(255, 255, 255, 15); }"));
    inputLayout->addWidget(m_input);
    m_sendButton = new QPushButton(QStringLiteral("SEND"), inputArea);
    m_sendButton->setFixedHeight(32);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(QStringLiteral(
        "QPushButton {   background: rgba(92, 92, 255, 180);   color: white;   font-weight: bold;   border-radius: "
        "16px;   border: none;   font-size: 11px;   letter-spacing: 1px; } QPushButton:hover {   background: "
        "rgba(110, 110, 255, 220); }"));
    inputLayout->addWidget(m_sendButton);
    layout->addWidget(inputArea);

    connect(m_tree, &QTreeWidget::itemClicked, this, &CommentSidebar::onItemClicked);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &CommentSidebar::onItemDoubleClicked);
    connect(m_tree, &QTreeWidget::itemChanged, this, &CommentSidebar::onItemChanged);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &CommentSidebar::showRowMenu);
    connect(m_sendButton, &QPushButton::clicked, this, &CommentSidebar::onSendClicked);
}

void CommentSidebar::setComments(const QList<std::shared_ptr<Comment>> &roots)
{
    // Filling is not editing: no title change may be reported.
    const bool wasBlocked = m_tree->blockSignals(true);
    // Clearing deletes every row, but m_currentCommentId is left as it was.
    m_tree->clear();
    QList<QTreeWidgetItem *> rows;
    rows.reserve(roots.size());
    for (const std::shared_ptr<Comment> &root : roots) {
        if (root)
            rows.append(threadRows(root));
    }
    // All thread rows, already filled, are inserted in a single call.
    m_tree->addTopLevelItems(rows);
    m_tree->expandAll();
    // The earlier blocking state is restored rather than forced off, so a caller that had blocked
    // the tree keeps it blocked.
    m_tree->blockSignals(wasBlocked);
}

void CommentSidebar::addCommentItem(QTreeWidgetItem *parentRow, const std::shared_ptr<Comment> &comment)
{
    if (!comment)
        return;
    // Filling rows would otherwise emit itemChanged and reach onItemChanged as if a title had been
    // edited.
    const bool wasBlocked = m_tree->blockSignals(true);
    if (!parentRow) {
        m_tree->addTopLevelItem(threadRows(comment));
    } else {
        auto *row = new QTreeWidgetItem(parentRow);
        describeRow(row, *comment);
        // rowLevel runs after the row is attached, so it counts parentRow's chain. For example, a
        // parentRow at top level gives 1.
        addReplyRows(row, rowLevel(row), comment);
    }
    m_tree->blockSignals(wasBlocked);
}

void CommentSidebar::focusComment(const QString &id)
{
    // The id becomes current even when no row matches.
    m_currentCommentId = id;
    m_tree->clearSelection();
    // A breadth-first search, so among duplicate ids the shallowest row wins.
    QQueue<QTreeWidgetItem *> queue;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        queue.enqueue(m_tree->topLevelItem(i));
    while (!queue.isEmpty()) {
        QTreeWidgetItem *row = queue.dequeue();
        if (row->data(0, IdRole).toString() == id) {
            // Ancestors are expanded first, so scrollToItem reaches a visible row.
            for (QTreeWidgetItem *walk = row->parent(); walk; walk = walk->parent())
                walk->setExpanded(true);
            row->setSelected(true);
            m_tree->scrollToItem(row);
            return;
        }
        for (int i = 0; i < row->childCount(); ++i)
            queue.enqueue(row->child(i));
    }
}

void CommentSidebar::onItemClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column);
    if (!item)
        return;
    // Clicking a reply makes that reply current, so SEND then answers it rather than its thread.
    m_currentCommentId = item->data(0, IdRole).toString();
    Q_EMIT jumpToCanvas(m_currentCommentId);
}

void CommentSidebar::onItemDoubleClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column);
    // Reply rows are not renamed.
    if (!item || item->parent())
        return;
    m_tree->editItem(item, 0);
}

void CommentSidebar::onItemChanged(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column);
    if (!item)
        return;
    // Only an edit of a thread row gets here: the row now holds the bare
    // new title, which takes the resolved mark again.
    const QString title = item->text(0);
    // Blocked so that the setData and setText below do not call this slot again.
    const bool wasBlocked = m_tree->blockSignals(true);
    item->setData(0, TitleRole, title);
    decorateThreadRow(item);
    m_tree->blockSignals(wasBlocked);
    // Sent after unblocking, with the id of the edited row and the title without the mark.
    Q_EMIT threadTitleChanged(item->data(0, IdRole).toString(), title);
}

void CommentSidebar::onSendClicked()
{
    // Whitespace-only text counts as empty and sends nothing.
    const QString text = m_input->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    // A receiver connected directly runs inside the emit, so refuseReply there sets the flag
    // before it is checked. Resetting the flag afterwards keeps a refusal from carrying over to
    // the next send.
    m_replyRefused = false;
    Q_EMIT replyRequested(m_currentCommentId, text);
    if (!m_replyRefused)
        m_input->clear();
    m_replyRefused = false;
}

void CommentSidebar::showRowMenu(const QPoint &pos)
{
    // The position arrives in viewport coordinates, which is also what itemAt expects.
    QTreeWidgetItem *row = m_tree->itemAt(pos);
    if (!row)
        return;
    // Climbs to the thread row, so the menu on any reply deletes its whole thread.
    while (row->parent())
        row = row->parent();
    // Read now: the tree may be refilled while the menu is open.
    const QString threadId = row->data(0, IdRole).toString();

    QMenu menu;
    menu.setStyleSheet(QStringLiteral(
        "QMenu { background-color: rgba(20, 20, 25, 235); color: white; border: 1px solid rgba(255, 255, 255, 15); "
        "border-radius: 8px; padding: 5px; } QMenu::item { padding: 8px 24px; border-radius: 6px; margin: 1px 4px; } "
        "QMenu::item:selected { background-color: rgba(255, 255, 255, 20); }"));
    QAction *deleteThread = menu.addAction(QStringLiteral("Delete Entire Thread"));
    bool chosen = false;
    // The action only records the choice; deleteRequested is emitted after exec has returned.
    connect(deleteThread, &QAction::triggered, &menu, [&chosen] { chosen = true; });
    // exec blocks in a nested event loop until the menu closes.
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
    if (chosen)
        Q_EMIT deleteRequested(threadId);
}

void CommentSidebar::decorateThreadRow(QTreeWidgetItem *row)
{
    // For example, an empty title on a resolved row gives the mark followed by "Thread".
    const QString title = row->data(0, TitleRole).toString();
    QString text = title.isEmpty() ? QStringLiteral("Thread") : title;
    if (row->data(0, ResolvedRole).toBool())
        text.prepend(ResolvedMark);
    // Only the text is set: the grey foreground that describeRow gives resolved rows is left
    // untouched.
    row->setText(0, text);
}
