// SPDX-License-Identifier: MIT
#pragma once

#include <QKeyEvent>

#include <array>
#include <cstddef>

// A keyboard map written as a table of rows: the keys a row answers, how the
// modifiers must be, a condition on the target and an action. The rows are
// tried in order; the first whose keys, modifiers and condition match runs
// its action, which says whether the key is taken, handed to the target's
// standard handling, or left to the rows below. Target is the object whose
// keys these are (the scene, the view); conditions and actions are plain
// functions of it.
template <typename Target> class KeyTable
{
public:
    // What a row's action made of the key.
    enum Outcome {
        Taken, // accepted, nothing further sees it
        Standard, // the target's standard key handling gets it
        Next, // the rows below are tried
    };

    // How a row tests the held modifiers: either exactly a set (no other
    // modifier held, the keypad flag included) or some that must be held and
    // some that must not, whatever else is held.
    struct Modifiers
    {
        Qt::KeyboardModifiers held;
        Qt::KeyboardModifiers absent;
        bool exact = false;

        static constexpr Modifiers any() { return { {}, {}, false }; }
        static constexpr Modifiers none() { return { {}, {}, true }; }
        static constexpr Modifiers exactly(Qt::KeyboardModifiers set) { return { set, {}, true }; }
        static constexpr Modifiers with(Qt::KeyboardModifiers set) { return { set, {}, false }; }
        static constexpr Modifiers without(Qt::KeyboardModifiers set) { return { {}, set, false }; }
        constexpr Modifiers butNot(Qt::KeyboardModifiers set) const { return { held, absent | set, false }; }

        bool matches(Qt::KeyboardModifiers modifiers) const
        {
            if (exact)
                return modifiers == held;
            return (modifiers & held) == held && !(modifiers & absent);
        }
    };

    // Any key at all, in a row's key list.
    static constexpr int AnyKey = -1;

    struct Row
    {
        std::array<int, 4> keys; // unused places are 0
        Modifiers modifiers;
        bool (*condition)(const Target &); // null: always
        Outcome (*action)(Target &, QKeyEvent *);

        bool answers(int key) const
        {
            for (int candidate : keys) {
                if (candidate == AnyKey || (candidate != 0 && candidate == key))
                    return true;
            }
            return false;
        }
    };

    // Runs the first matching row whose action does not send the key on to
    // the next rows; Standard when no row takes the key.
    template <std::size_t N> static Outcome run(const Row (&rows)[N], Target &target, QKeyEvent *event)
    {
        for (const Row &row : rows) {
            if (!row.answers(event->key()) || !row.modifiers.matches(event->modifiers()))
                continue;
            if (row.condition && !row.condition(target))
                continue;
            const Outcome outcome = row.action(target, event);
            if (outcome != Next)
                return outcome;
        }
        return Standard;
    }
};
