// SPDX-License-Identifier: MIT
#include "project/TerminationQuit.h"

#include "canvas/CanvasScene.h"
#include "project/Vesk.h"

#include <QDebug>

#include <utility>

TerminationQuit::TerminationQuit(Vesk *core, std::function<void(Answer)> quit, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_quit(std::move(quit))
{
    m_retry.setInterval(DefaultIntervalMs);
    // The timer only runs while a request waits for a save; each timeout looks again through
    // tryNow.
    connect(&m_retry, &QTimer::timeout, this, &TerminationQuit::tryNow);
}

TerminationQuit::Answer TerminationQuit::answerNow() const
{
    // m_core is a QPointer, so a Vesk already destroyed reads as null and yields Save, meaning
    // there is nothing to ask.
    const CanvasScene *board = m_core ? m_core->scene() : nullptr;
    if (!board || !board->isModified())
        return Answer::Save; // nothing is asked
    // Save needs both an open project path and a file the board is tied to; a board lacking either
    // is Discard.
    const bool hasFile = !m_core->projectPath().isEmpty() && !board->currentFilePath().isEmpty();
    return hasFile ? Answer::Save : Answer::Discard;
}

void TerminationQuit::request()
{
    // A running timer means a request already waits, so quit is still called only once.
    if (m_retry.isActive())
        return;
    qWarning() << "Vesk: Asked to end (SIGTERM); ending as on a quit";
    tryNow();
}

void TerminationQuit::tryNow()
{
    if (m_core && m_core->isSaving()) {
        if (!m_retry.isActive()) {
            qWarning() << "Vesk: Waiting for the save under way before ending";
            m_retry.start();
        }
        return;
    }
    // Stopped before quitting so that no later timeout calls tryNow and quit a second time.
    m_retry.stop();
    const Answer answer = answerNow();
    const CanvasScene *board = m_core ? m_core->scene() : nullptr;
    if (board && board->isModified()) {
        if (answer == Answer::Save)
            qWarning() << "Vesk: Saving the board's unsaved changes before ending:" << board->currentFilePath();
        else
            qWarning() << "Vesk: Ending without saving: the board was never saved, its unsaved changes are lost";
    }
    if (m_quit)
        m_quit(answer);
}
