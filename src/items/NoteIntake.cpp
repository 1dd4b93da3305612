// SPDX-License-Identifier: MIT
#include "items/NoteIntake.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <algorithm>

NoteIntake::NoteIntake(QObject *parent)
    : QObject(parent)
{
    m_turn.setSingleShot(true);
    // A zero timer runs once the window system's events waiting are
    // handled: a key pressed meanwhile is answered before the next slice.
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &NoteIntake::runSlice);
}

NoteIntake *NoteIntake::instance()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    static QPointer<NoteIntake> intake;
    if (!intake)
        intake = new NoteIntake(QCoreApplication::instance());
    return intake;
}

void NoteIntake::take(std::function<void()> work)
{
    NoteIntake *intake = instance();
    intake->m_waiting.push_back(std::move(work));
    if (!intake->m_turn.isActive())
        intake->m_turn.start();
}

int NoteIntake::waiting() { return int(instance()->m_waiting.size()); }

void NoteIntake::setSliceMs(int milliseconds) { instance()->m_sliceMs = std::max(0, milliseconds); }

void NoteIntake::runSlice()
{
    QElapsedTimer slice;
    slice.start();
    do {
        // Taken out first: the work may hand in more.
        const std::function<void()> work = std::move(m_waiting.front());
        m_waiting.pop_front();
        work();
    } while (!m_waiting.empty() && slice.elapsed() < m_sliceMs);
    if (!m_waiting.empty())
        m_turn.start();
}
