// SPDX-License-Identifier: MIT
#include "ui/NoteChangeWatcher.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"
#include "items/NoteDocument.h"
#include "items/NoteItem.h"

#include <QTextDocument>
#include <QTimer>

NoteChangeWatcher::NoteChangeWatcher(CanvasScene *scene, QObject *parent)
    : QObject(parent)
    , m_scene(scene)
    , m_sweepTimer(new QTimer(this))
{
    m_sweepTimer->setSingleShot(true);
    m_sweepTimer->setInterval(0);
    connect(m_sweepTimer, &QTimer::timeout, this, &NoteChangeWatcher::sweep);
    if (!scene)
        return;
    // Starting an already running zero timer is all a burst costs.
    connect(scene, &CanvasScene::hierarchyModified, m_sweepTimer, [this] {
        if (!m_sweepTimer->isActive())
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

void NoteChangeWatcher::sweep()
{
    if (!m_scene)
        return;
    const QList<QGraphicsItem *> items = m_scene->items();
    for (QGraphicsItem *item : items) {
        if (item->type() == ItemType::Note)
            watch(static_cast<NoteItem *>(item));
    }
}

void NoteChangeWatcher::onFocusItemChanged(QGraphicsItem *newFocus)
{
    if (newFocus && newFocus->type() == ItemType::Note)
        watch(static_cast<NoteItem *>(newFocus));
}
