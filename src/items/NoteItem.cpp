// SPDX-License-Identifier: MIT
#include "items/NoteItem.h"

#include "items/ItemTypes.h"

#include <QFont>
#include <QGraphicsScene>
#include <QTextDocument>

namespace {
const QColor NormalTextColor(220, 220, 220);
const QColor PlaceholderTextColor(100, 100, 100);
} // namespace

NoteItem::NoteItem(const QString &text, QGraphicsItem *parent)
    : QGraphicsTextItem(text, parent)
    , m_placeholder(text.isEmpty())
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemIsFocusable | ItemSendsGeometryChanges);
    setTextInteractionFlags(Qt::NoTextInteraction);
    document()->setDocumentMargin(4.0);
    setFont(QFont(QStringLiteral("Segoe UI"), 12));
    setDefaultTextColor(NormalTextColor);
    if (text.isEmpty()) {
        setPlainText(QStringLiteral("New Note"));
        setDefaultTextColor(PlaceholderTextColor);
    }
}

NoteItem::~NoteItem() = default;

int NoteItem::type() const { return ItemType::Note; }

void NoteItem::flash(const QColor &color)
{
    m_flash = 1.0f;
    m_flashColor = color;
    update();
}

NoteItem *NoteItem::clone() const
{
    auto *copy = new NoteItem(QString());
    copy->setHtml(toHtml());
    copy->setScale(scale());
    copy->setRotation(rotation());
    copy->setZValue(zValue());
    copy->m_placeholder = m_placeholder;
    copy->setDefaultTextColor(defaultTextColor());
    return copy;
}

void NoteItem::enterEditMode()
{
    if (m_editing)
        return;
    m_editing = true;
    setFlag(ItemIsMovable, false);
    setSelected(true);
    setTextInteractionFlags(Qt::TextEditorInteraction);
    setFocus(Qt::OtherFocusReason);
    if (m_placeholder) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(0);
        setTextCursor(cursor);
    }
    Q_EMIT editModeEntered(this);
}

void NoteItem::exitEditMode()
{
    if (!m_editing || !scene())
        return;
    m_editing = false;
    setFlag(ItemIsMovable, !m_locked);
    setFlag(ItemIsSelectable, !m_locked);
    setTextInteractionFlags(Qt::NoTextInteraction);
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
    if (hasFocus())
        clearFocus();
    scene()->update();
    m_savedCursor = QTextCursor();
    Q_EMIT editModeExited(this);
}
