// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QUndoCommand>

class PaletteItem;

// One pull of an image's palette by the gizmo's palette handle ("Pull
// Palette"): the palette's colours, opacity and, under its image, its
// position, before and after. A palette that the pull created comes with a
// child command that puts it on the board (and takes it off again on undo).
// A palette that has gone is skipped.
class PalettePullCommand : public QUndoCommand
{
public:
    struct State
    {
        QList<QColor> colors;
        qreal opacity = 1;
        QPointF pos;

        // The palette as it stands now.
        static State of(const PaletteItem *palette);
        bool operator==(const State &other) const;
        bool operator!=(const State &other) const { return !(*this == other); }
    };

    PalettePullCommand(PaletteItem *palette, const State &before, const State &after, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void apply(const State &state);

    QPointer<PaletteItem> m_palette;
    State m_before;
    State m_after;
};
