// SPDX-License-Identifier: MIT
#include "ui/CommentTree.h"

#include <QEvent>

CommentTree::CommentTree(QWidget *parent)
    : QTreeWidget(parent)
{
}

namespace {

// The changes after which a tree view lays every row out again, while the
// rows themselves stay as they are.
bool changesLook(const QEvent *event)
{
    return event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange;
}

} // namespace

bool CommentTree::event(QEvent *event)
{
    if (changesLook(event) && !isVisible()) {
        // The frame takes the new look now; the rows when the tree shows.
        m_restylePending = true;
        return QAbstractScrollArea::event(event);
    }
    return QTreeWidget::event(event);
}

bool CommentTree::viewportEvent(QEvent *event)
{
    if (changesLook(event) && !isVisible()) {
        m_restylePending = true;
        return QAbstractScrollArea::viewportEvent(event);
    }
    return QTreeWidget::viewportEvent(event);
}

void CommentTree::showEvent(QShowEvent *event)
{
    if (m_restylePending) {
        m_restylePending = false;
        QEvent restyle(QEvent::StyleChange);
        QTreeWidget::event(&restyle);
    }
    QTreeWidget::showEvent(event);
}
