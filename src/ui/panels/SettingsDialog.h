// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <array>

class P2PCoordinator;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

// One row of the settings dialog's shortcut list: the entry's name, the
// field showing its keys and the label that marks a conflict.
struct ShortcutRow
{
    QString name;
    QLineEdit *field = nullptr;
    QLabel *conflictLabel = nullptr;
};

// The modal "Settings" window: a sidebar of six pages (Appearance, Visuals,
// Behavior, Shortcuts, Identity, Network) beside the chosen page, above the
// buttons Help, Reset Defaults, OK, Apply and Close.
//
// Every value is read once, while the dialog is built; edits live in the
// controls until Apply (or OK, or Reset Defaults) writes them through the
// settings store's setters and the profile's IdentityManager::setUsername.
// Close, Escape and the window's close button write nothing. The dialog
// never talks to the main window: what it writes reaches the program through
// SettingsManager::settingsChanged.
//
// - Colours are edited as five swatches and written in their stored form
//   (#AARRGGBB). Nothing is written while a colour is picked.
// - The display name is written trimmed; a blank one is not written and the
//   field shows the stored name again.
// - "Enable Local Discovery (UDP)" is the stored discovery setting, which the
//   broadcast and multicast announcements follow; below it a line says what
//   discovery is doing now.
// - The Shortcuts page is a reference: its fields can be edited to look for
//   clashes, and nothing of it is stored.
//
// Reset Defaults puts the theme flags, the palette-opacity flag and the
// colours back to their defaults and applies everything at once; the
// palette size, the name and the discovery switch keep what they show.
//
// GUI thread only.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    enum ColorSlot { LinkColor, GizmoColor, PulseColor, UnlinkColor, GroupBgColor };
    static constexpr int ColorSlotCount = 5;
    // The least size the dialog asks for; a smaller screen's free area bounds it.
    static constexpr int MinimumWidth = 600;
    static constexpr int MinimumHeight = 450;
    // The page list's width where the dialog has room for it.
    static constexpr int SidebarWidth = 180;
    // The margin around the pages, and in a dialog narrower than MinimumWidth.
    static constexpr int PageMargin = 30;
    static constexpr int NarrowPageMargin = 12;
    // A key field is this wide, or as wide as its text and the marked
    // style's border, padding and the field's own margins.
    static constexpr int ShortcutFieldMinWidth = 120;
    static constexpr int ShortcutFieldFrameRoom = 20;

    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // The broadcast discovery whose state the Network page reports: the
    // process-wide one unless another is given (tests).
    void setDiscovery(P2PCoordinator *coordinator);

    // The built-in shortcut table, in the order shown: (name, keys); the six
    // section headings have no keys.
    static QList<QPair<QString, QString>> builtInShortcuts();
    // The style of a whole dialog in the dark or the light look.
    static QString themeStyleSheet(bool dark);
    // The style of a swatch showing the colour.
    static QString swatchStyle(const QColor &color);

    QListWidget *sidebar() const { return m_sidebar; }
    QStackedWidget *pages() const { return m_pages; }
    QCheckBox *darkModeBox() const { return m_darkModeBox; }
    QCheckBox *glassBox() const { return m_glassBox; }
    QCheckBox *paletteOpacityBox() const { return m_paletteOpacityBox; }
    QSpinBox *paletteSizeBox() const { return m_paletteSizeBox; }
    QLineEdit *displayNameEdit() const { return m_displayNameEdit; }
    QLabel *avatarLabel() const { return m_avatarLabel; }
    QLineEdit *deviceIdEdit() const { return m_deviceIdEdit; }
    QPushButton *copyButton() const { return m_copyButton; }
    QCheckBox *discoveryBox() const { return m_discoveryBox; }
    QLabel *discoveryStateLabel() const { return m_discoveryStateLabel; }
    QPushButton *swatch(ColorSlot slot) const { return m_swatches[slot]; }
    QColor color(ColorSlot slot) const { return m_colors[slot]; }
    QLineEdit *shortcutSearch() const { return m_shortcutSearch; }
    const QList<ShortcutRow> &shortcutRows() const { return m_shortcutRows; }

protected:
    // Fits the dialog within the screen's free area.
    void showEvent(QShowEvent *event) override;
    // Narrower than it asks to be, the dialog gives the pages a narrower
    // margin and wraps the shortcut rows.
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void applySettings();
    void resetToDefaults();

private:
    void setupUi();
    QWidget *createAppearancePage();
    QWidget *createVisualsPage();
    QWidget *createBehaviorPage();
    QWidget *createShortcutsPage();
    QWidget *createIdentityPage();
    QWidget *createNetworkPage();
    // Shows the colour on the slot's swatch and makes it the one edited.
    void setupColorButton(ColorSlot slot, const QColor &color);
    void pickColor(ColorSlot slot);
    void checkShortcutConflicts();
    // Sizes the key fields to their texts and the list to its rows, once
    // the dialog's sheet is in force.
    void fitShortcutRows();
    // Lays the shortcut rows out for the dialog's width: each field beside
    // its name where m_shortcutRowsWidth fits, else below it.
    void wrapShortcutRows();
    void filterShortcuts(const QString &text);
    void copyDeviceId();
    void updateDiscoveryState();
    void applyTheme();

    QListWidget *m_sidebar = nullptr;
    QStackedWidget *m_pages = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QLineEdit *m_displayNameEdit = nullptr;
    QCheckBox *m_paletteOpacityBox = nullptr;
    QSpinBox *m_paletteSizeBox = nullptr;
    QCheckBox *m_darkModeBox = nullptr;
    QCheckBox *m_glassBox = nullptr;
    QList<ShortcutRow> m_shortcutRows;
    QScrollArea *m_shortcutScroll = nullptr;
    // The dialog's least width that shows the shortcut rows with each field
    // beside its name (fitShortcutRows); narrower, each field goes below it.
    int m_shortcutRowsWidth = 0;
    std::array<QPushButton *, ColorSlotCount> m_swatches {};
    std::array<QColor, ColorSlotCount> m_colors;

    QLabel *m_avatarLabel = nullptr;
    QLineEdit *m_deviceIdEdit = nullptr;
    QPushButton *m_copyButton = nullptr;
    QCheckBox *m_discoveryBox = nullptr;
    QLabel *m_discoveryStateLabel = nullptr;
    QLineEdit *m_shortcutSearch = nullptr;
    QPointer<P2PCoordinator> m_discovery;
    QMetaObject::Connection m_discoveryConnection;
};
