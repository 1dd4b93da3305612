// SPDX-License-Identifier: MIT
#include "canvas/PalettePullCommand.h"

#include "items/PaletteItem.h"

PalettePullCommand::State PalettePullCommand::State::of(const PaletteItem *palette)
{
    return State { palette->colors(), palette->opacity(), palette->pos() };
}

bool PalettePullCommand::State::operator==(const State &other) const
{
    return colors == other.colors && opacity == other.opacity && pos == other.pos;
}

PalettePullCommand::PalettePullCommand(
    PaletteItem *palette, const State &before, const State &after, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Pull Palette"), parent)
    , m_palette(palette)
    , m_before(before)
    , m_after(after)
{
}

void PalettePullCommand::undo()
{
    apply(m_before);
    // A palette the pull created leaves the board last.
    QUndoCommand::undo();
}

void PalettePullCommand::redo()
{
    QUndoCommand::redo();
    apply(m_after);
}

void PalettePullCommand::apply(const State &state)
{
    if (!m_palette)
        return;
    m_palette->setColors(state.colors);
    m_palette->setOpacity(state.opacity);
    // A palette on the top level follows its image by itself.
    if (m_palette->parentItem())
        m_palette->setPos(state.pos);
}
