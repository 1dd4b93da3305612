// SPDX-License-Identifier: MIT
#include "ui/WindowFlagRule.h"

#include <QWidget>

WindowFlagRule::Outcome WindowFlagRule::evaluate(
    Qt::WindowFlags current, bool currentTranslucent, bool glass, bool pinned)
{
    Outcome outcome;
    outcome.flags = current | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    outcome.flags.setFlag(Qt::WindowStaysOnTopHint, glass || pinned);
    outcome.translucent = glass;
    outcome.changed = outcome.flags != current || outcome.translucent != currentTranslucent;
    return outcome;
}

bool WindowFlagRule::apply(QWidget *window, bool glass, bool pinned)
{
    if (!window)
        return false;
    const Outcome outcome
        = evaluate(window->windowFlags(), window->testAttribute(Qt::WA_TranslucentBackground), glass, pinned);
    if (outcome.changed) {
        // Changing the flags hides the window: one that is shown, or being
        // shown, is shown again; one never shown or hidden on purpose stays
        // hidden until its owner shows it.
        const bool wasShown = !window->isHidden();
        window->setWindowFlags(outcome.flags);
        window->setAttribute(Qt::WA_TranslucentBackground, outcome.translucent);
        if (wasShown)
            window->show();
    }
    window->setContentsMargins(1, 1, 1, 1);
    window->update();
    return outcome.changed;
}
