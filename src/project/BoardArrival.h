// SPDX-License-Identifier: MIT
#pragma once

#include "project/OperationManager.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class CanvasScene;

// A board being opened, rebuilt from its parsed log in turns of the event
// loop, so that the window answers while a board of thousands of items
// arrives: each turn applies records in line order for TurnMs at most (at
// least one), and the window's events run between turns. The first turn
// runs at once and applies FirstTurnRecords at least, so that a board of a
// few hundred records is whole when its open returns.
//
// While it arrives the scene knows how to finish it (CanvasScene::setArrival):
// whatever acts on the board applies the rest at once first. Once the last
// record is applied the scene hears that the board is whole and whenWhole
// runs. A board cleared meanwhile (another board opened) lets the rest go,
// and whenWhole never runs; so when the scene is destroyed.
//
// GUI thread only; the arrival belongs to the scene.
class BoardArrival : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTurnMs = 15;
    static constexpr int DefaultFirstTurnRecords = 256;

    // Starts the arrival of the replay's records into the scene, the first
    // turn now; whenWhole (when given) runs once the board is whole, within
    // this call when the first turn applied everything.
    static void start(
        CanvasScene *scene, std::unique_ptr<OperationManager::PartReplay> replay, std::function<void()> whenWhole);

    // For arrivals started from now on: how long one turn may apply records
    // (0: one record a turn) and how many the first turn applies at least
    // (a test's settings).
    static void setTurnMs(int milliseconds);
    static void setFirstTurnRecords(int records);

private:
    BoardArrival(
        CanvasScene *scene, std::unique_ptr<OperationManager::PartReplay> replay, std::function<void()> whenWhole);
    // One turn: records for the turn's time, at least minimum of them.
    void turn(int minimum);
    // Applies the rest at once (the scene's completeBoard).
    void finish();
    // The last record is applied: the scene hears it, then whenWhole runs.
    void whole();
    // Whether the scene still waits for this arrival.
    bool isCurrent() const;

    QPointer<CanvasScene> m_scene;
    std::unique_ptr<OperationManager::PartReplay> m_replay;
    std::function<void()> m_whenWhole;
    QTimer m_next;
    int m_turnMs;
    bool m_applying = false;
    bool m_ended = false;
};
