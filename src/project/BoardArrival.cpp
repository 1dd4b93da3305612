// SPDX-License-Identifier: MIT
#include "project/BoardArrival.h"

#include "canvas/CanvasScene.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

int turnMsSetting = BoardArrival::DefaultTurnMs;
int firstTurnRecordsSetting = BoardArrival::DefaultFirstTurnRecords;

} // namespace

void BoardArrival::setTurnMs(int milliseconds) { turnMsSetting = std::max(0, milliseconds); }

void BoardArrival::setFirstTurnRecords(int records) { firstTurnRecordsSetting = std::max(1, records); }

BoardArrival::BoardArrival(
    CanvasScene *scene, std::unique_ptr<OperationManager::PartReplay> replay, std::function<void()> whenWhole)
    : QObject(scene)
    , m_scene(scene)
    , m_replay(std::move(replay))
    , m_whenWhole(std::move(whenWhole))
    , m_turnMs(turnMsSetting)
{
    m_next.setSingleShot(true);
    // A zero timer runs once the window system's events waiting are
    // handled, and the paints posted: a key pressed meanwhile is answered
    // before the next turn.
    m_next.setInterval(0);
    connect(&m_next, &QTimer::timeout, this, [this] { turn(1); });
}

void BoardArrival::start(
    CanvasScene *scene, std::unique_ptr<OperationManager::PartReplay> replay, std::function<void()> whenWhole)
{
    if (!scene || !replay)
        return;
    auto *arrival = new BoardArrival(scene, std::move(replay), std::move(whenWhole));
    scene->setArrival(arrival, [arrival] { arrival->finish(); });
    arrival->turn(firstTurnRecordsSetting);
}

bool BoardArrival::isCurrent() const { return m_scene && m_scene->arrival() == this; }

void BoardArrival::turn(int minimum)
{
    if (m_ended)
        return;
    if (!isCurrent()) {
        // The board was cleared for another: the rest is let go.
        m_ended = true;
        deleteLater();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    int applied = 0;
    m_applying = true;
    m_replay->applySome([&] { return ++applied < minimum || clock.elapsed() < m_turnMs; });
    m_applying = false;
    if (m_replay->isDone())
        whole();
    else
        m_next.start();
}

void BoardArrival::finish()
{
    // Asked for from within a record being applied: the turn goes on.
    if (m_ended || m_applying || !isCurrent())
        return;
    m_next.stop();
    m_applying = true;
    m_replay->applyAll();
    m_applying = false;
    whole();
}

void BoardArrival::whole()
{
    m_ended = true;
    m_next.stop();
    m_replay.reset();
    if (m_scene)
        m_scene->endArrival(this);
    // Taken out first: it may open another board.
    const std::function<void()> whenWhole = std::move(m_whenWhole);
    m_whenWhole = {};
    deleteLater();
    if (whenWhole)
        whenWhole();
}
