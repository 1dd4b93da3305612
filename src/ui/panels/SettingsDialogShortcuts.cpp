// SPDX-License-Identifier: MIT
// The settings dialog's Shortcuts page: a searchable reference list of the
// program's keys, whose fields mark every key text that two rows share.
#include "ui/panels/SettingsDialog.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Dark text on the pale red: the clashing keys stay readable in both looks.
// Both styles give their own padding: the dialog's sheet pads every line edit
// far more, and a field laid out for one padding and drawn with another
// shows only a sliver of its text.
const char *const ShortcutConflictFieldStyle
    = "border: 1.5px solid #ff4444; background: #fff0f0; border-radius: 4px; padding: 2px; color: #1c1c1e;";
const char *const ShortcutPlainFieldStyle = "border: 1px solid #ccc; border-radius: 4px; padding: 2px;";
const char *const ShortcutConflictMark = "<span style='color:#ff4444; font-weight:bold;'>\u26A0 Conflict</span>";

// Two key texts clash when they are equal apart from case and outer spaces.
QString normalisedKeys(const QLineEdit *field) { return field->text().trimmed().toLower(); }

} // namespace

QList<QPair<QString, QString>> SettingsDialog::builtInShortcuts()
{
    static const char *const table[][2] = {
        { "--- SYSTEM ---", "" },
        { "New Note", "Ctrl+N" },
        { "Save Canvas", "Ctrl+S" },
        { "Load Canvas", "Ctrl+O" },
        { "Select All", "Ctrl+A" },
        { "Deselect All", "Esc" },
        { "Delete Item", "Del" },
        { "Undo / Redo", "Ctrl+Z / Ctrl+Y" },
        { "Hierarchy Window", "Ctrl+J" },
        { "Settings", "Ctrl+," },
        { "--- TOOLS ---", "" },
        { "Select / Exit Draw", "Q" },
        { "Move Tool", "W" },
        { "Scale Tool", "E" },
        { "Rotate Tool", "R" },
        { "Draw Mode (Toggle)", "Ctrl+D" },
        { "Shortcut Helper", "`" },
        { "--- ACTIONS ---", "" },
        { "Group / Ungroup", "Ctrl+G / Ctrl+Shift+G" },
        { "Parent Link / Unlink", "Alt+L / Alt+U" },
        { "Reverse Link", "X" },
        { "Edit Note", "Enter" },
        { "Toggle Smoothing", "Alt+T" },
        { "Pack Items (Grid)", "Alt+P" },
        { "Adjust Opacity", "Ctrl+Alt+Shift + Drag" },
        { "Duplicate (Drag)", "Alt + Drag" },
        { "--- TRANSFORM & CROP ---", "" },
        { "Toggle Cropping", "Ctrl+Alt+Shift+C" },
        { "Show Crop Box", "Hold C" },
        { "Reset Crop", "Shift+C + Click" },
        { "Normalize Scale", "Ctrl+Alt+Down" },
        { "Normalize Size", "Ctrl+Alt+Up" },
        { "Normalize Width", "Ctrl+Alt+Right" },
        { "Normalize Height", "Ctrl+Alt+Left" },
        { "--- ARRANGEMENT ---", "" },
        { "Align (Sides)", "Ctrl + Arrows" },
        { "Stack (Sides)", "Shift + Arrows" },
        { "Distribute (Spacing)", "Ctrl+Shift + Arrows" },
        { "Bring to Front", "Ctrl+Shift+]" },
        { "Send to Back", "Ctrl+Shift+[" },
        { "--- DRAW MODE ---", "" },
        { "Pencil Tool", "D" },
        { "Eraser Tool", "E" },
        { "Arrow Tool", "A" },
        { "Color Picker", "I" },
        { "Stroke Size", "[ / ]" },
        { "Smoothness", "Shift + [ / ]" },
        { "Fill Shape", "F" },
    };
    QList<QPair<QString, QString>> entries;
    for (const auto &entry : table)
        entries.append({ QString::fromLatin1(entry[0]), QString::fromLatin1(entry[1]) });
    return entries;
}

QWidget *SettingsDialog::createShortcutsPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The texts wrap in a narrow dialog, as the rows below do.
    for (const char *text : { "<h2>Keyboard Shortcuts</h2>",
             "<i style='color:#666;'>Shortcuts shown below are active. Conflict detection enabled.</i>" }) {
        auto *label = new QLabel(QString::fromLatin1(text));
        label->setWordWrap(true);
        layout->addWidget(label);
    }

    m_shortcutSearch = new QLineEdit;
    m_shortcutSearch->setPlaceholderText(QStringLiteral("Search Shortcuts..."));
    m_shortcutSearch->setClearButtonEnabled(true);
    layout->addWidget(m_shortcutSearch);

    m_shortcutScroll = new QScrollArea;
    auto *scroll = m_shortcutScroll;
    // The rows fit the page's width: nothing of them hides to the right.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *form = new QFormLayout(content);
    form->setContentsMargins(4, 4, 4, 4);
    // In a dialog too narrow for a row, each field goes below its name
    // (wrapShortcutRows).
    const QList<QPair<QString, QString>> entries = builtInShortcuts();
    for (const auto &[name, keys] : entries) {
        auto *field = new QLineEdit(keys);
        field->setFixedWidth(ShortcutFieldMinWidth);
        auto *conflict = new QLabel;
        auto *row = new QHBoxLayout;
        // Room between the marked field's border and the sign.
        row->setSpacing(10);
        row->addWidget(field);
        row->addWidget(conflict);
        row->addStretch();
        // Exactly one form row per entry: the list's index is the form's row.
        form->addRow(name + QLatin1Char(':'), row);
        m_shortcutRows.append({ name, field, conflict });
        connect(field, &QLineEdit::textChanged, this, &SettingsDialog::checkShortcutConflicts);
    }
    connect(m_shortcutSearch, &QLineEdit::textChanged, this, &SettingsDialog::filterShortcuts);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);

    checkShortcutConflicts();
    return page;
}

void SettingsDialog::fitShortcutRows()
{
    if (m_shortcutRows.isEmpty())
        return;
    // Laid out for the fonts the dialog's sheet gives: every key text shows
    // whole in its field, the marked style's border and padding included,
    // and every row keeps room for the mark, so that marking or unmarking a
    // row moves nothing.
    QWidget *content = m_shortcutScroll->widget();
    // Probes inside the list, where the sheet reaches them: a mark, and a
    // field in each style (the marked border is thicker, and a field that
    // grew when marked would push every row below it down).
    QLabel mark(QString::fromUtf8(ShortcutConflictMark), content);
    QLineEdit field(content);
    mark.hide();
    field.hide();
    mark.ensurePolished();
    const int markWidth = mark.sizeHint().width();
    int fieldHeight = 0;
    for (const char *style : { ShortcutConflictFieldStyle, ShortcutPlainFieldStyle }) {
        field.setStyleSheet(QLatin1String(style));
        field.ensurePolished();
        fieldHeight = std::max(fieldHeight, field.sizeHint().height());
    }
    for (const ShortcutRow &row : std::as_const(m_shortcutRows)) {
        const QFontMetrics metrics(row.field->font());
        const int text = metrics.horizontalAdvance(row.field->text());
        row.field->setFixedSize(std::max(ShortcutFieldMinWidth, text + ShortcutFieldFrameRoom), fieldHeight);
        row.conflictLabel->setMinimumWidth(markWidth);
    }
    auto *form = static_cast<QFormLayout *>(content->layout());
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    content->adjustSize();
    const int scrollBar = m_shortcutScroll->verticalScrollBar()->sizeHint().width();
    const int frame = scrollBar + 2 * m_shortcutScroll->frameWidth();
    m_shortcutRowsWidth = SidebarWidth + 2 * PageMargin + content->sizeHint().width() + frame
        + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    wrapShortcutRows();
}

void SettingsDialog::wrapShortcutRows()
{
    if (!m_shortcutScroll || m_shortcutRowsWidth == 0)
        return;
    QWidget *content = m_shortcutScroll->widget();
    auto *form = static_cast<QFormLayout *>(content->layout());
    const bool beside = width() >= m_shortcutRowsWidth;
    const QFormLayout::RowWrapPolicy policy = beside ? QFormLayout::DontWrapRows : QFormLayout::WrapAllRows;
    if (form->rowWrapPolicy() != policy)
        form->setRowWrapPolicy(policy);
    const int frame = m_shortcutScroll->verticalScrollBar()->sizeHint().width() + 2 * m_shortcutScroll->frameWidth();
    m_shortcutScroll->setMinimumWidth((beside ? content->sizeHint() : content->minimumSizeHint()).width() + frame);
}

void SettingsDialog::checkShortcutConflicts()
{
    QHash<QString, int> counts;
    for (const ShortcutRow &row : std::as_const(m_shortcutRows)) {
        const QString keys = normalisedKeys(row.field);
        if (!keys.isEmpty())
            ++counts[keys];
    }
    for (const ShortcutRow &row : std::as_const(m_shortcutRows)) {
        const QString keys = normalisedKeys(row.field);
        const bool clash = !keys.isEmpty() && counts.value(keys) > 1;
        row.field->setStyleSheet(QLatin1String(clash ? ShortcutConflictFieldStyle : ShortcutPlainFieldStyle));
        row.conflictLabel->setText(clash ? QString::fromUtf8(ShortcutConflictMark) : QString());
    }
}

void SettingsDialog::filterShortcuts(const QString &text)
{
    const QString wanted = text.trimmed().toLower();
    for (int index = 0; index < m_shortcutRows.size(); ++index) {
        const ShortcutRow &row = m_shortcutRows.at(index);
        auto *form = qobject_cast<QFormLayout *>(row.field->parentWidget()->layout());
        if (form)
            form->setRowVisible(index, row.name.toLower().contains(wanted));
    }
}
