// SPDX-License-Identifier: MIT
#include "items/MeasurePause.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>

#include <climits>
#include <condition_variable>
#include <mutex>

namespace {

// Shared by the GUI thread, which sets and clears the pause, and the measuring threads, which wait
// on g_turn; every read and write of the two flags below holds this mutex.
std::mutex g_mutex;
std::condition_variable g_turn;
bool g_paused = false;
// Once set, every wait returns whatever g_paused says; only install() clears it again.
bool g_released = false;

// Posted below every other event: delivered once whatever the answer
// posted meanwhile (its layout, its frame) has been delivered.
const QEvent::Type AnswerDone = QEvent::Type(QEvent::registerEventType());

// The application owns the filter, so this pointer turns null when the filter is deleted, and
// install() can then run again.
QPointer<MeasurePause> g_installed;

bool startsAnAnswer(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Drop:
        return true;
    case QEvent::MouseMove:
        // A drag; the pointer merely passing by asks for nothing.
        return static_cast<const QMouseEvent *>(event)->buttons() != Qt::NoButton;
    default:
        return false;
    }
}

} // namespace

MeasurePause::MeasurePause(QObject *parent)
    : QObject(parent)
{
    parent->installEventFilter(this);
}

void MeasurePause::install()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread() || g_installed)
        return;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        // A release left over from an earlier application would otherwise let every wait through
        // at once.
        g_released = false;
    }
    g_installed = new MeasurePause(application);
}

void MeasurePause::setPaused(bool paused)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_paused = paused;
    }
    // Waiters are woken only when the pause ends; setting it wakes nobody.
    if (!paused)
        g_turn.notify_all();
}

bool MeasurePause::isPaused()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_paused && !g_released;
}

void MeasurePause::waitForTurn()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    // The predicate guards against spurious wake-ups, and it returns at once when nothing is
    // paused.
    g_turn.wait(lock, [] { return !g_paused || g_released; });
}

void MeasurePause::release()
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_released = true;
    }
    g_turn.notify_all();
}

// Unpauses so that no measuring thread is left waiting for an AnswerDone that will never be
// delivered.
MeasurePause::~MeasurePause() { setPaused(false); }

bool MeasurePause::event(QEvent *event)
{
    if (event->type() != AnswerDone)
        return QObject::event(event);
    setPaused(false);
    return true;
}

bool MeasurePause::eventFilter(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    // While a pause runs, further input posts nothing more, so each pause has exactly one
    // AnswerDone to end it.
    if (startsAnAnswer(event) && !isPaused()) {
        setPaused(true);
        QCoreApplication::postEvent(this, new QEvent(AnswerDone), INT_MIN);
    }
    // The filter only watches; every event still reaches its target.
    return false;
}
