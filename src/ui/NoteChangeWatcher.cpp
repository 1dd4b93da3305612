// SPDX-License-Identifier: MIT
#include "ui/NoteChangeWatcher.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"
#include "items/NoteDocument.h"
#include "items/NoteItem.h"

#include <QElapsedTimer>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// The order Qt's scene index takes for "no order": the items as the index
// holds them, not sorted by stacking.
const auto UnsortedOrder = static_cast<Qt::SortOrder>(-1);

} // namespace

NoteChangeWatcher::NoteChangeWatcher(CanvasScene *scene, QObject *parent)
    : QObject(parent)
    , m_scene(scene)
    , m_sweepTimer(new QTimer(this))
{
    m_sweepTimer->setSingleShot(true);
    m_sweepTimer->setInterval(0);
    connect(m_sweepTimer, &QTimer::timeout, this, &NoteChangeWatcher::sweepTurn);
    if (!scene)
        return;
    // Starting an already running zero timer is all a burst costs.
    connect(scene, &CanvasScene::hierarchyModified, m_sweepTimer, [this] {
        if (!m_unswept.isEmpty())
            m_sweepAgain = true;
        else if (!m_sweepTimer->isActive())
            m_sweepTimer->start();
    });
    connect(scene, &QGraphicsScene::focusItemChanged, this, &NoteChangeWatcher::onFocusItemChanged);
    sweep();
}

NoteChangeWatcher::~NoteChangeWatcher() = default;

void NoteChangeWatcher::watch(NoteItem *note)
{
    if (!note)
        return;
    // Unique connections: sweeping the same note again adds nothing.
    connect(note, &NoteItem::formatChanged, this, &NoteChangeWatcher::noteChanged, Qt::UniqueConnection);
    // A note measured, or read again with its backgrounds, shows a new
    // document: that one is watched from then on.
    connect(note, &NoteItem::documentReplaced, this, &NoteChangeWatcher::watch, Qt::UniqueConnection);
    // A note still being measured shows no document of its own yet (nor
    // can it be edited): its own is watched once it shows it.
    if (note->isMeasuring())
        return;
    connect(note->document(), &QTextDocument::contentsChanged, this, &NoteChangeWatcher::documentChanged,
        Qt::UniqueConnection);
}

void NoteChangeWatcher::documentChanged()
{
    const auto *document = qobject_cast<const NoteDocument *>(sender());
    const auto *note = document ? qobject_cast<const NoteItem *>(document->owner()) : nullptr;
    if (note && note->isShowingArrivedBackgrounds())
        return;
    Q_EMIT noteChanged();
}

void NoteChangeWatcher::setSliceMs(int milliseconds) { m_sliceMs = std::max(0, milliseconds); }

bool NoteChangeWatcher::isSweeping() const { return m_sweepTimer->isActive() || !m_unswept.isEmpty(); }

QList<QPointer<NoteItem>> NoteChangeWatcher::notesOnBoard() const
{
    QList<QPointer<NoteItem>> notes;
    if (!m_scene)
        return notes;
    // Unsorted: sorting the items of a big board by their stacking would
    // cost more than picking up its notes.
    const QList<QGraphicsItem *> items = m_scene->items(UnsortedOrder);
    for (QGraphicsItem *item : items) {
        if (item->type() == ItemType::Note)
            notes.append(static_cast<NoteItem *>(item));
    }
    return notes;
}

void NoteChangeWatcher::sweep()
{
    const QList<QPointer<NoteItem>> notes = notesOnBoard();
    for (const QPointer<NoteItem> &note : notes)
        watch(note);
}

void NoteChangeWatcher::sweepTurn()
{
    QElapsedTimer turn;
    turn.start();
    if (m_unswept.isEmpty()) {
        m_unswept = notesOnBoard();
        m_sweepAgain = false;
    }
    // Notes gone since the sweep began are skipped.
    while (!m_unswept.isEmpty()) {
        watch(m_unswept.takeLast());
        if (turn.elapsed() >= m_sliceMs)
            break;
    }
    if (!m_unswept.isEmpty() || std::exchange(m_sweepAgain, false))
        m_sweepTimer->start();
}

void NoteChangeWatcher::onFocusItemChanged(QGraphicsItem *newFocus)
{
    if (newFocus && newFocus->type() == ItemType::Note)
        watch(static_cast<NoteItem *>(newFocus));
}
