// SPDX-License-Identifier: MIT
#include "ui/panels/SettingsDialog.h"

#include "network/P2PCoordinator.h"
#include "settings/DeviceIdentity.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/HelpPage.h"
#include "ui/ScreenFit.h"
#include "ui/panels/ColorChoiceDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The defaults the settings store answers for absent colour keys, in slot order.
const char *const SettingsDefaultColors[SettingsDialog::ColorSlotCount]
    = { "#4285F4", "#4285F4", "#4285F4", "#FF5252", "#2A000000" };

// The dark sheet. The #applyBtn rule styles both OK and Apply, since both buttons carry that
// object name. The header property selector styles the labels made by pageHeader.
const char *const SettingsDarkSheet = R"(
QDialog { background-color: #0f0f11; color: #d1d1d6; font-family: 'Segoe UI', system-ui; }
QListWidget { background-color: #161618; border: none; outline: none; padding-top: 20px; border-right: 1px solid #252528; }
QListWidget::item { height: 40px; padding-left: 20px; border-left: 2px solid transparent; color: #6a6a6e; font-size: 13px; }
QListWidget::item:selected { background-color: #1c1c1e; color: #ffffff; border-left: 2px solid #4a90e2; font-weight: 500; }
QLabel { color: #8e8e93; font-size: 13px; }
QLabel[header='true'] { font-size: 16px; font-weight: 600; margin-bottom: 24px; color: #ffffff; }
QPushButton { background-color: #252528; border: 1px solid #333; padding: 6px 12px; border-radius: 4px; color: #d1d1d6; }
QPushButton#applyBtn { background-color: #4a90e2; border: none; color: #ffffff; }
QLineEdit { background-color: #1c1c1e; border: 1px solid #2a2a2e; padding: 8px; border-radius: 4px; color: #e1e1e6; }
QSpinBox { background-color: #1c1c1e; border: 1px solid #2a2a2e; padding: 4px 8px; border-radius: 4px; color: #e1e1e6; selection-background-color: #4a90e2; }
QCheckBox { spacing: 10px; color: #d1d1d6; }
QGroupBox { border: 1px solid #252528; border-radius: 6px; margin-top: 24px; padding-top: 28px; font-weight: 500; color: #8e8e93; }
)";

// The light counterpart with the same selectors; themeStyleSheet picks one of the two.
const char *const SettingsLightSheet = R"(
QDialog { background-color: #ffffff; color: #1c1c1e; font-family: 'Segoe UI', system-ui; }
QListWidget { background-color: #f2f2f7; border: none; outline: none; padding-top: 20px; border-right: 1px solid #d1d1d6; }
QListWidget::item { height: 40px; padding-left: 20px; border-left: 2px solid transparent; color: #8e8e93; font-size: 13px; }
QListWidget::item:selected { background-color: #ffffff; color: #007aff; border-left: 2px solid #007aff; font-weight: 600; }
QLabel { color: #3a3a3c; font-size: 13px; }
QLabel[header='true'] { font-size: 16px; font-weight: 600; margin-bottom: 24px; color: #000000; }
QPushButton { background-color: #e5e5ea; border: 1px solid #d1d1d6; padding: 6px 12px; border-radius: 6px; color: #1c1c1e; }
QPushButton#applyBtn { background-color: #007aff; border: none; color: #ffffff; }
QLineEdit { background-color: #ffffff; border: 1px solid #d1d1d6; padding: 8px; border-radius: 4px; color: #1c1c1e; }
QSpinBox { background-color: #ffffff; border: 1px solid #d1d1d6; padding: 4px 8px; border-radius: 4px; color: #1c1c1e; selection-background-color: #007aff; }
QCheckBox { spacing: 10px; color: #1c1c1e; }
QGroupBox { border: 1px solid #d1d1d6; border-radius: 6px; margin-top: 24px; padding-top: 28px; font-weight: 500; color: #8e8e93; }
)";

// The dynamic "header" property matches the QLabel[header='true'] rule in both sheets. The label
// is made without a parent and is reparented when the page's layout takes it.
QLabel *pageHeader(const QString &text)
{
    auto *header = new QLabel(text);
    header->setWordWrap(true);
    header->setProperty("header", true);
    return header;
}

} // namespace

// Order matters. setupUi builds every page, including the label setDiscovery writes to. applyTheme
// comes last because it measures the widgets as the sheet draws them.
SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(MinimumWidth, MinimumHeight);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setupUi();
    setDiscovery(P2PCoordinator::instance());
    applyTheme();
}

// Drops the connection to the coordinator's runningChanged, so the signal cannot reach
// updateDiscoveryState while the dialog is being destroyed.
SettingsDialog::~SettingsDialog() { disconnect(m_discoveryConnection); }

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Fitted on each show, not once, so a dialog reopened later is bounded again by the screen's
    // free area.
    ScreenFit::fit(this, QSize(MinimumWidth, MinimumHeight));
}

void SettingsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Below MinimumWidth the side margins shrink to NarrowPageMargin, while the top keeps
    // PageMargin. The margins are only set when they differ, so an unchanged margin does not
    // invalidate the layout again on every resize.
    const int side = width() < MinimumWidth ? NarrowPageMargin : PageMargin;
    if (m_pageLayout && m_pageLayout->contentsMargins().left() != side)
        m_pageLayout->setContentsMargins(side, PageMargin, side, 0);
    wrapShortcutRows();
}

void SettingsDialog::setupUi()
{
    // The buttons lie below the sidebar and the pages, across the whole
    // width, so that a narrow dialog still shows them whole.
    auto *outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->setSpacing(0);
    auto *mainLayout = new QHBoxLayout;
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);

    m_sidebar = new QListWidget;
    // As wide as SidebarWidth where the dialog has room; a narrow dialog
    // (a small screen, a large scale) narrows it down to its names, so
    // that the pages keep the width they need (applyTheme).
    m_sidebar->setMaximumWidth(SidebarWidth);
    m_sidebar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row order must match the order of the addWidget calls below: currentRowChanged passes
    // the row straight through as the page index.
    m_sidebar->addItems({ QStringLiteral("Appearance"), QStringLiteral("Visuals"), QStringLiteral("Behavior"),
        QStringLiteral("Shortcuts"), QStringLiteral("Identity"), QStringLiteral("Network") });

    m_pages = new QStackedWidget;
    m_pages->addWidget(createAppearancePage());
    m_pages->addWidget(createVisualsPage());
    m_pages->addWidget(createBehaviorPage());
    m_pages->addWidget(createShortcutsPage());
    m_pages->addWidget(createIdentityPage());
    m_pages->addWidget(createNetworkPage());
    connect(m_sidebar, &QListWidget::currentRowChanged, m_pages, &QStackedWidget::setCurrentIndex);
    // Row 0 makes the Appearance page current.
    m_sidebar->setCurrentRow(0);

    // A small screen or a large scale leaves less room than the pages ask
    // for: they scroll, and the buttons below them stay in sight.
    auto *pageRoom = new QScrollArea;
    pageRoom->setObjectName(QStringLiteral("pageRoom"));
    pageRoom->setFrameShape(QFrame::NoFrame);
    // With widgetResizable, the scroll area gives m_pages the viewport's width, which lets the
    // pages wrap to it.
    pageRoom->setWidgetResizable(true);
    pageRoom->setWidget(m_pages);
    // With no autofill on the viewport or the pages, the dialog's sheet background shows through.
    pageRoom->viewport()->setAutoFillBackground(false);
    m_pages->setAutoFillBackground(false);
    // Only the height scrolls: the pages wrap their texts and rows to the
    // width the dialog has.
    pageRoom->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_pageLayout = new QVBoxLayout;
    // No bottom margin: the button row below brings its own.
    m_pageLayout->setContentsMargins(PageMargin, PageMargin, PageMargin, 0);
    m_pageLayout->setSpacing(20);
    m_pageLayout->addWidget(pageRoom);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *help = new QPushButton(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("helpBtn"));
    auto *reset = new QPushButton(QStringLiteral("Reset Defaults"));
    reset->setObjectName(QStringLiteral("secondaryBtn"));
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("applyBtn"));
    auto *apply = new QPushButton(QStringLiteral("Apply"));
    // OK and Apply share this object name, so the sheet's #applyBtn rule styles both.
    apply->setObjectName(QStringLiteral("applyBtn"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    // Return in a field must not press a button behind the user's back.
    for (QPushButton *button : { help, reset, ok, apply, close })
        button->setAutoDefault(false);
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(reset);
    buttons->addWidget(ok);
    buttons->addWidget(apply);
    buttons->addWidget(close);
    buttons->setContentsMargins(30, 20, 30, 20);

    mainLayout->addWidget(m_sidebar);
    mainLayout->addLayout(m_pageLayout);
    // A stretch of 1 gives all extra height to the sidebar and pages; the button row keeps its
    // hint.
    outerLayout->addLayout(mainLayout, 1);
    outerLayout->addLayout(buttons);

    // OK applies and then closes. Close closes without applying, so edits made since the last
    // Apply are not stored.
    connect(ok, &QPushButton::clicked, this, [this] {
        applySettings();
        accept();
    });
    connect(apply, &QPushButton::clicked, this, &SettingsDialog::applySettings);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(reset, &QPushButton::clicked, this, &SettingsDialog::resetToDefaults);
    connect(help, &QPushButton::clicked, this, [] { HelpPage::open(); });
}

QWidget *SettingsDialog::createAppearancePage()
{
    SettingsManager *settings = SettingsManager::instance();
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageHeader(QStringLiteral("Appearance Settings")));

    auto *theme = new QGroupBox(QStringLiteral("Theme Selection"));
    auto *themeLayout = new QVBoxLayout(theme);
    themeLayout->setContentsMargins(15, 20, 15, 15);
    themeLayout->setSpacing(10);
    // The checkboxes read the stored settings once, when the dialog is built.
    m_darkModeBox = new QCheckBox(QStringLiteral("Dark Mode (Default)"));
    m_darkModeBox->setChecked(settings->darkMode());
    m_glassBox = new QCheckBox(QStringLiteral("Enable Glassmorphism"));
    m_glassBox->setChecked(settings->glassmorphism());
    themeLayout->addWidget(m_darkModeBox);
    themeLayout->addWidget(m_glassBox);
    layout->addWidget(theme);
    layout->addStretch();
    return page;
}

QWidget *SettingsDialog::createVisualsPage()
{
    SettingsManager *settings = SettingsManager::instance();
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageHeader(QStringLiteral("Visual Customization")));

    // A single ampersand would mark a mnemonic and not show.
    auto *colors = new QGroupBox(QStringLiteral("Colors && Styles"));
    auto *form = new QFormLayout(colors);
    // Narrower than a row, a swatch goes below its name.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setVerticalSpacing(15);
    form->setLabelAlignment(Qt::AlignRight);
    // This array, the labels and SettingsDefaultColors must list the slots in the order of the
    // ColorSlot values 0 to ColorSlotCount - 1. The loop below casts each index straight to a
    // ColorSlot.
    const QColor stored[ColorSlotCount] = { settings->linkColor(), settings->gizmoColor(), settings->pulseColor(),
        settings->unlinkColor(), settings->groupBgColor() };
    const char *const labels[ColorSlotCount] = { "Link Stroke Color:", "Selection Gizmo Color:",
        "Link Pulse Animation:", "Unlink Pulse Animation:", "Default Group Background:" };
    for (int index = 0; index < ColorSlotCount; ++index) {
        const auto slot = ColorSlot(index);
        auto *button = new QPushButton;
        button->setFixedSize(60, 24);
        // Stored before setupColorButton is called, since setupColorButton styles
        // m_swatches[slot].
        m_swatches[slot] = button;
        setupColorButton(slot, stored[index]);
        // Connected here, once: restyling a swatch (Reset Defaults) never
        // adds a second handler.
        connect(button, &QPushButton::clicked, this, [this, slot] { pickColor(slot); });
        form->addRow(QString::fromLatin1(labels[index]), button);
    }
    layout->addWidget(colors);
    layout->addStretch();
    return page;
}

QString SettingsDialog::swatchStyle(const QColor &color)
{
    // The name includes alpha, so the swatch for a translucent colour is itself drawn translucent.
    return QStringLiteral("background-color: %1; border: 1px solid #555; border-radius: 4px;")
        .arg(color.name(QColor::HexArgb));
}

// Keeps the colour in m_colors and restyles its swatch. Settings are written only by
// applySettings.
void SettingsDialog::setupColorButton(ColorSlot slot, const QColor &color)
{
    m_colors[slot] = color;
    m_swatches[slot]->setStyleSheet(swatchStyle(color));
}

void SettingsDialog::pickColor(ColorSlot slot)
{
    // An invalid result leaves the slot's colour and its swatch as they were.
    const QColor chosen = ColorChoiceDialog::getColor(m_colors[slot], this);
    if (!chosen.isValid())
        return;
    setupColorButton(slot, chosen);
}

QWidget *SettingsDialog::createBehaviorPage()
{
    SettingsManager *settings = SettingsManager::instance();
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageHeader(QStringLiteral("Behavior Settings")));

    auto *form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    m_paletteOpacityBox = new QCheckBox;
    m_paletteOpacityBox->setChecked(settings->linkPaletteOpacity());
    form->addRow(QStringLiteral("Link Palette Opacity to Asset:"), m_paletteOpacityBox);
    m_paletteSizeBox = new QSpinBox;
    // The spin box holds values 1 to 62. The stored value is set after the range, so a stored
    // value outside it is clamped into it.
    m_paletteSizeBox->setRange(1, 62);
    m_paletteSizeBox->setValue(settings->maxPaletteColors());
    m_paletteSizeBox->setSuffix(QStringLiteral(" colors"));
    form->addRow(QStringLiteral("Max Palette Colors (Elite Limit):"), m_paletteSizeBox);
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

QWidget *SettingsDialog::createIdentityPage()
{
    const IdentityManager *profile = IdentityManager::instance();
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(25);
    layout->addWidget(pageHeader(QStringLiteral("Personal Identity")));

    auto *user = new QGroupBox(QStringLiteral("User Profile"));
    auto *userForm = new QFormLayout(user);
    userForm->setContentsMargins(20, 25, 20, 20);
    userForm->setVerticalSpacing(15);
    auto *nameRow = new QHBoxLayout;
    m_displayNameEdit = new QLineEdit(profile->userName());
    m_displayNameEdit->setPlaceholderText(QStringLiteral("Enter your name..."));
    m_avatarLabel = new QLabel(profile->initials());
    m_avatarLabel->setFixedSize(48, 48);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    m_avatarLabel->setStyleSheet(QStringLiteral("background: #4a90e2; color: white; border-radius: 24px; "
                                                "font-weight: bold; font-size: 18px; border: 2px solid #3a3a3e;"));
    // The avatar's initials follow each keystroke. The stored name changes only on Apply or OK.
    // Using the label as context ties the connection's lifetime to the label.
    connect(m_displayNameEdit, &QLineEdit::textChanged, m_avatarLabel,
        [this](const QString &text) { m_avatarLabel->setText(IdentityManager::computeInitials(text)); });
    nameRow->addWidget(m_displayNameEdit);
    nameRow->addWidget(m_avatarLabel);
    userForm->addRow(QStringLiteral("Display Name:"), nameRow);
    layout->addWidget(user);

    auto *device = new QGroupBox(QStringLiteral("Device Authentication"));
    auto *deviceLayout = new QVBoxLayout(device);
    deviceLayout->setContentsMargins(20, 25, 20, 20);
    deviceLayout->setSpacing(10);
    auto *idLabel = new QLabel(QStringLiteral("Permanent Device ID:"));
    idLabel->setStyleSheet(QStringLiteral("color: #8e8e93; font-weight: 500;"));
    deviceLayout->addWidget(idLabel);
    auto *idRow = new QHBoxLayout;
    const QString deviceId = DeviceIdentity::instance()->deviceId();
    m_deviceIdEdit = new QLineEdit(deviceId);
    m_deviceIdEdit->setReadOnly(true);
    m_deviceIdEdit->setStyleSheet(
        QStringLiteral("background: #1c1c1e; color: #00ff00; border: 1px solid #333; padding: 10px; "
                       "font-family: 'Consolas', monospace; font-size: 14px; border-radius: 4px;"));
    m_copyButton = new QPushButton(QStringLiteral("Copy"));
    m_copyButton->setFixedWidth(60);
    m_copyButton->setAutoDefault(false);
    // With an empty id, the field shows its placeholder and Copy stays disabled.
    if (deviceId.isEmpty()) {
        // Without the credential store no identity could be made this run.
        m_deviceIdEdit->setPlaceholderText(QStringLiteral("No device id yet"));
        m_copyButton->setEnabled(false);
    }
    connect(m_copyButton, &QPushButton::clicked, this, &SettingsDialog::copyDeviceId);
    idRow->addWidget(m_deviceIdEdit);
    idRow->addWidget(m_copyButton);
    deviceLayout->addLayout(idRow);
    auto *note = new QLabel(QStringLiteral(
        "<i>This ID identifies your machine in the P2P mesh. It is derived from your Ed25519 public key.</i>"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    deviceLayout->addWidget(note);
    layout->addWidget(device);
    layout->addStretch();
    return page;
}

void SettingsDialog::copyDeviceId()
{
    // Puts the field's text, the device id, on the system clipboard.
    QGuiApplication::clipboard()->setText(m_deviceIdEdit->text(), QClipboard::Clipboard);
}

QWidget *SettingsDialog::createNetworkPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    // This page uses a rich-text h2 title, not pageHeader, so the sheet's header rule does not
    // reach it; its layout also keeps its default margins, unlike the other pages.
    auto *title = new QLabel(QStringLiteral("<h2>Connectivity (P2P Mesh)</h2>"));
    title->setWordWrap(true);
    layout->addWidget(title);

    auto *peers = new QGroupBox(QStringLiteral("Peer-to-Peer Settings"));
    auto *peersLayout = new QVBoxLayout(peers);
    m_discoveryBox = new QCheckBox(QStringLiteral("Enable Local Discovery (UDP)"));
    m_discoveryBox->setChecked(SettingsManager::instance()->localDiscovery());
    m_discoveryStateLabel = new QLabel;
    m_discoveryStateLabel->setWordWrap(true);
    m_discoveryStateLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    peersLayout->addWidget(m_discoveryBox);
    peersLayout->addWidget(m_discoveryStateLabel);
    peersLayout->addWidget(new QCheckBox(QStringLiteral("Sync Incremental Changes Only")));
    layout->addWidget(peers);
    layout->addStretch();
    return page;
}

void SettingsDialog::setDiscovery(P2PCoordinator *coordinator)
{
    // The previous connection is dropped first, so switching coordinators leaves at most one. With
    // a null coordinator nothing is connected, and the label falls back to the stored setting.
    disconnect(m_discoveryConnection);
    m_discovery = coordinator;
    if (coordinator)
        m_discoveryConnection
            = connect(coordinator, &P2PCoordinator::runningChanged, this, &SettingsDialog::updateDiscoveryState);
    updateDiscoveryState();
}

void SettingsDialog::updateDiscoveryState()
{
    // What discovery does now, whatever the box shows before it is applied.
    QString state;
    // Running takes precedence over the setting. If discovery is turned off and applied but still
    // running, the label reads On until the coordinator emits runningChanged.
    if (m_discovery && m_discovery->isRunning())
        state = QStringLiteral("On: this device announces itself and your display name on the local network.");
    else if (!SettingsManager::instance()->localDiscovery())
        state = QStringLiteral("Off: this device is not announced and does not look for peers.");
    else
        state = QStringLiteral("Not running: discovery starts once networking is up.");
    m_discoveryStateLabel->setText(state);
}

void SettingsDialog::applySettings()
{
    SettingsManager *settings = SettingsManager::instance();
    // Each write is skipped when its widget was not made.
    if (m_paletteOpacityBox)
        settings->setLinkPaletteOpacity(m_paletteOpacityBox->isChecked());
    if (m_paletteSizeBox)
        settings->setMaxPaletteColors(m_paletteSizeBox->value());
    if (m_displayNameEdit) {
        // The name marks comments and names the user to peers: stored without
        // the spaces around it, and a blank one leaves the stored name.
        IdentityManager *profile = IdentityManager::instance();
        // "  Sam  " is stored as "Sam". A blank or spaces-only entry leaves the stored name
        // unchanged.
        const QString name = m_displayNameEdit->text().trimmed();
        if (!name.isEmpty())
            profile->setUsername(name);
        // The field is rewritten to the stored name, whether the entry was blank or only padded
        // with spaces. Setting the text emits textChanged, so the avatar's initials follow.
        if (m_displayNameEdit->text() != profile->userName())
            m_displayNameEdit->setText(profile->userName());
    }
    if (m_darkModeBox)
        settings->setDarkMode(m_darkModeBox->isChecked());
    if (m_glassBox)
        settings->setGlassmorphism(m_glassBox->isChecked());
    if (m_discoveryBox)
        settings->setLocalDiscovery(m_discoveryBox->isChecked());
    settings->save();
    settings->setLinkColor(m_colors[LinkColor]);
    settings->setGizmoColor(m_colors[GizmoColor]);
    settings->setPulseColor(m_colors[PulseColor]);
    settings->setUnlinkColor(m_colors[UnlinkColor]);
    settings->setGroupBgColor(m_colors[GroupBgColor]);
    // The theme is redrawn from the dark-mode value just stored, and the discovery label re-reads
    // the setting.
    applyTheme();
    updateDiscoveryState();
}

void SettingsDialog::resetToDefaults()
{
    // Only these boxes and the five colours are reset; the palette size, the name and the
    // discovery box keep their values. applySettings then stores them at once, without waiting for
    // OK.
    m_paletteOpacityBox->setChecked(true);
    m_darkModeBox->setChecked(true);
    m_glassBox->setChecked(false);
    for (int index = 0; index < ColorSlotCount; ++index)
        setupColorButton(ColorSlot(index), QColor::fromString(QLatin1String(SettingsDefaultColors[index])));
    applySettings();
}

QString SettingsDialog::themeStyleSheet(bool dark)
{
    return QString::fromLatin1(dark ? SettingsDarkSheet : SettingsLightSheet);
}

void SettingsDialog::applyTheme()
{
    // Set on the dialog, the sheet cascades to every child widget, the pages and sidebar included.
    setStyleSheet(themeStyleSheet(SettingsManager::instance()->darkMode()));
    // The page list laid its rows out before the sheet reached it (making
    // its first row current does): once the sheet is in force the rows take
    // the height it gives them, or clicks and keys would land on other rows
    // than those painted.
    ensurePolished();
    if (m_sidebar) {
        // Re-lays the rows out at the heights the sheet gives them.
        m_sidebar->doItemsLayout();
        // Narrowed no further than its longest name as the sheet draws it.
        m_sidebar->setMinimumWidth(std::min(SidebarWidth,
            m_sidebar->sizeHintForColumn(0) + 2 * m_sidebar->frameWidth() + m_sidebar->contentsMargins().left()
                + m_sidebar->contentsMargins().right()));
    }
    fitShortcutRows();
    // Every page keeps the height its contents ask for as the sheet draws
    // them. A page's least height reckons a wrapped line of text as one line
    // and would let the fields above it be squeezed into less than their
    // sheet's padding and font need: the device id, padded and set larger by
    // its own sheet, would show the top half of its letters.
    for (int index = 0; m_pages && index < m_pages->count(); ++index) {
        QWidget *page = m_pages->widget(index);
        // Each page's minimum height is its size hint, so the scroll area scrolls rather than
        // squeezing it.
        page->setMinimumHeight(page->sizeHint().height());
    }
    // Opened large enough for every page unwrapped, beside the page list at
    // its full width, and for the button row below (the layout's second
    // item), as the sheet draws them. It may still be made smaller, down to
    // its minimum size; the screen's free area bounds it as it shows.
    if (layout() && m_pages) {
        const QSize pages = m_pages->sizeHint();
        // Room for a vertical scroll bar, which takes width from the pages when it appears.
        const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // Width: the sidebar, a margin on each side, the widest page and a scroll bar, or the
        // shortcut rows' width if that is larger. Height: the top margin, the pages and the button
        // row's hint.
        const QSize unwrapped(std::max(SidebarWidth + 2 * PageMargin + pages.width() + scrollBar, m_shortcutRowsWidth),
            PageMargin + pages.height() + layout()->itemAt(1)->sizeHint().height());
        // expandedTo only grows the dialog. A dialog already larger, such as one the user enlarged
        // before pressing Apply, keeps its size.
        resize(size().expandedTo(layout()->totalMinimumSize()).expandedTo(unwrapped));
    }
}
