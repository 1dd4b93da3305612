// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "ColorContrast.h"
#include "ModalDriver.h"
#include "TestFiles.h"
#include "VeskTest.h"

#include "../../network/LoopbackUdp.h"
#include "network/MDNSDiscovery.h"
#include "network/P2PCoordinator.h"
#include "settings/DeviceIdentity.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/ApplicationStyleSheets.h"
#include "ui/panels/ColorChoiceDialog.h"
#include "ui/panels/SettingsDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QUrl>

namespace {

// Device id installed once in initTestCase. The read-only id field and the copy button must both
// give back exactly this text.
const QString DeviceId = QStringLiteral("VESK-ADSE-TDLG-AAA2");
// The exact sheet a shortcut field carries while its keys clash with another row. markedRows
// compares it character for character.
const QString ConflictStyle = QStringLiteral(
    "border: 1.5px solid #ff4444; background: #fff0f0; border-radius: 4px; padding: 2px; color: #1c1c1e;");
// The sheet of an unmarked shortcut field. An unmarked row whose sheet or label differs from the
// plain state draws a warning in markedRows.
const QString PlainStyle = QStringLiteral("border: 1px solid #ccc; border-radius: 4px; padding: 2px;");
// The exact label text shown beside a clashing field.
const QString ConflictMark = QStringLiteral("<span style='color:#ff4444; font-weight:bold;'>\u26A0 Conflict</span>");

// Settings a user changed everything in, discovery included.
const QByteArray CustomSettings = R"({
    "darkMode": false, "glassmorphism": true, "linkPaletteOpacity": false, "maxPaletteColors": 40,
    "linkColor": "#ff112233", "gizmoColor": "#80445566", "pulseColor": "#ff778899",
    "unlinkColor": "#ffaabbcc", "groupBgColor": "#10ddeeff", "localDiscovery": false, "keptKey": 7
})";

// Builds the sheet a colour swatch must carry for a "#AARRGGBB" text. For example, "#80112233"
// gives "background-color: #80112233; border: 1px solid #555; border-radius: 4px;".
QString swatchSheet(const char *argb)
{
    return QStringLiteral("background-color: %1; border: 1px solid #555; border-radius: 4px;").arg(QLatin1String(argb));
}

// Text that is not a JSON object yields an empty object, so a comparison against expected keys
// fails instead of crashing.
QJsonObject readJson(const QString &path) { return QJsonDocument::fromJson(Fixture::readFile(path)).object(); }

// Returns the first descendant button whose caption equals the text exactly, or nullptr when none
// does.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    const QList<QPushButton *> buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Finds the row by exact name, headings included (their names start with "---"). Returns nullptr
// when no row has that name.
const ShortcutRow *rowNamed(const SettingsDialog &dialog, const QString &name)
{
    for (const ShortcutRow &row : dialog.shortcutRows()) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

// Returns the names of rows showing a clash, in row order. A row counts as marked if either its
// field sheet or its label says so. A half-marked row, or an unmarked row that is not in the plain
// state, only raises a warning, so the list comparison in each test decides the outcome.
QStringList markedRows(const SettingsDialog &dialog)
{
    QStringList marked;
    for (const ShortcutRow &row : dialog.shortcutRows()) {
        const bool styled = row.field->styleSheet() == ConflictStyle;
        const bool labelled = row.conflictLabel->text() == ConflictMark;
        if (styled != labelled)
            qWarning("a row marked half: %s", qPrintable(row.name));
        if (styled || labelled)
            marked.append(row.name);
        else if (row.field->styleSheet() != PlainStyle || !row.conflictLabel->text().isEmpty())
            qWarning("a row neither marked nor plain: %s", qPrintable(row.name));
    }
    return marked;
}

// Reaches the form through the first row's field's parent widget, so the dialog must have at least
// one row. The result is null if that layout is not a QFormLayout.
QFormLayout *shortcutForm(const SettingsDialog &dialog)
{
    return qobject_cast<QFormLayout *>(dialog.shortcutRows().first().field->parentWidget()->layout());
}

// Answers the colour prompts a swatch opens: accepts with the colour when
// one is given, else cancels; counts them.
struct ColorPrompts
{
    // Colour to accept the prompt with. A default-constructed QColor is invalid, which makes the
    // driver cancel instead.
    QColor pick;
    int opened = 0;
    // Modal widgets that are not colour prompts are ignored and not counted. Each prompt is
    // checked for its title and for offering an alpha channel before it is answered.
    ModalDriver driver { [this](QWidget *modal) {
        auto *prompt = qobject_cast<ColorChoiceDialog *>(modal);
        if (!prompt)
            return;
        ++opened;
        QCOMPARE(prompt->windowTitle(), QStringLiteral("Select Color"));
        QVERIFY(prompt->chooser()->testOption(QColorDialog::ShowAlphaChannel));
        if (pick.isValid()) {
            prompt->chooser()->setCurrentColor(pick);
            prompt->accept();
        } else {
            prompt->reject();
        }
    } };
};

// Receives the URLs QDesktopServices would otherwise hand to the desktop, through the slot named
// "open", so the test can read the address.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private:
    // Paths of the files the two singleton stores read and write. Tests write them directly, then
    // reload the stores.
    QString settingsPath() const { return SettingsManager::instance()->filePath(); }
    QString profilePath() const { return IdentityManager::instance()->filePath(); }

    // A row per look of the dialog: the settings file that chooses it.
    static void bothLooks()
    {
        // Every test fed by this runs twice: once with empty settings (dark by default) and once
        // with darkMode false.
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("dark") << QByteArray("{}");
        QTest::newRow("light") << QByteArray(R"({"darkMode": false})");
    }

    // Shows the dialog on the page (its row in the page list).
    static bool showPage(SettingsDialog &dialog, int page)
    {
        // The row is set before showing, so the chosen page is current at the first paint. Returns
        // false if the window is not exposed within the timeout.
        dialog.sidebar()->setCurrentRow(page);
        dialog.show();
        return QTest::qWaitForWindowExposed(&dialog, VeskTest::TryTimeoutMs);
    }

    // The stores as the files say, the files as given.
    void useFiles(const QByteArray &settings, const QString &name = QStringLiteral("Grace Hopper"))
    {
        QVERIFY(Fixture::writeFile(settingsPath(), settings));
        // The stores hold what they last loaded, so each file written here is loaded back before
        // any dialog is built from it.
        SettingsManager::instance()->load();
        // The initials are computed the same way the dialog computes them, so the stored profile
        // agrees with what the badge will show.
        QJsonObject profile { { "userId", "0b5f7a7e-1111-4222-8333-944455556666" }, { "username", name },
            { "initials", IdentityManager::computeInitials(name) }, { "version", 1 } };
        QVERIFY(Fixture::writeFile(profilePath(), QJsonDocument(profile).toJson()));
        IdentityManager::instance()->load();
    }

private Q_SLOTS:
    // Runs once before any test, so every dialog reads this device id.
    void initTestCase() { Fixture::useDeviceId(DeviceId); }

    // Each test starts from empty settings and a profile named Grace Hopper. Tests needing other
    // files call useFiles again.
    void init() { useFiles("{}"); }

    void opensOnAppearanceShowingTheStoredValues_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("glass");
        QTest::addColumn<bool>("paletteOpacity");
        QTest::addColumn<int>("paletteSize");
        QTest::addColumn<QStringList>("swatches");
        QTest::addColumn<bool>("discovery");
        // Empty settings mean all defaults: dark on, glass off, palette opacity linked, 24
        // colours, discovery on.
        QTest::newRow("fresh settings: the defaults")
            << QByteArray("{}") << true << false << true << 24
            << QStringList { "#ff4285f4", "#ff4285f4", "#ff4285f4", "#ffff5252", "#2a000000" } << true;
        // CustomSettings changes every one of these values, so any value read from the wrong key
        // shows up as a mismatch.
        QTest::newRow("settings of a user")
            << CustomSettings << false << true << false << 40
            << QStringList { "#ff112233", "#80445566", "#ff778899", "#ffaabbcc", "#10ddeeff" } << false;
    }

    void opensOnAppearanceShowingTheStoredValues()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, dark);
        QFETCH(bool, glass);
        QFETCH(bool, paletteOpacity);
        QFETCH(int, paletteSize);
        QFETCH(QStringList, swatches);
        QFETCH(bool, discovery);
        useFiles(settings, QStringLiteral("Ada Lovelace"));

        SettingsDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(dialog.minimumSize(), QSize(600, 450));
        QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(dialog.parent(), nullptr);

        QStringList pages;
        for (int row = 0; row < dialog.sidebar()->count(); ++row)
            pages.append(dialog.sidebar()->item(row)->text());
        QCOMPARE(pages, (QStringList { "Appearance", "Visuals", "Behavior", "Shortcuts", "Identity", "Network" }));
        QCOMPARE(dialog.sidebar()->currentRow(), 0);
        QCOMPARE(dialog.pages()->count(), 6);
        QCOMPARE(dialog.pages()->currentIndex(), 0);
        // Selecting a page-list row switches the stacked pages to the same index.
        dialog.sidebar()->setCurrentRow(4);
        QCOMPARE(dialog.pages()->currentIndex(), 4);

        QCOMPARE(dialog.darkModeBox()->isChecked(), dark);
        QCOMPARE(dialog.glassBox()->isChecked(), glass);
        QCOMPARE(dialog.paletteOpacityBox()->isChecked(), paletteOpacity);
        QCOMPARE(dialog.paletteSizeBox()->value(), paletteSize);
        QCOMPARE(dialog.paletteSizeBox()->minimum(), 1);
        QCOMPARE(dialog.paletteSizeBox()->maximum(), 62);
        QCOMPARE(dialog.paletteSizeBox()->suffix(), QStringLiteral(" colors"));
        for (int slot = 0; slot < SettingsDialog::ColorSlotCount; ++slot) {
            const QByteArray argb = swatches.at(slot).toLatin1();
            QCOMPARE(dialog.swatch(SettingsDialog::ColorSlot(slot))->styleSheet(), swatchSheet(argb.constData()));
            QCOMPARE(dialog.color(SettingsDialog::ColorSlot(slot)).name(QColor::HexArgb), swatches.at(slot));
        }
        QCOMPARE(dialog.displayNameEdit()->text(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(dialog.avatarLabel()->text(), QStringLiteral("AL"));
        QCOMPARE(dialog.deviceIdEdit()->text(), DeviceId);
        QVERIFY(dialog.deviceIdEdit()->isReadOnly());
        QCOMPARE(dialog.discoveryBox()->isChecked(), discovery);
        // All 48 table rows are present, the six headings included.
        QCOMPARE(dialog.shortcutRows().size(), 48);
        // The glass flag does not choose the dialog's look.
        QCOMPARE(dialog.styleSheet(), SettingsDialog::themeStyleSheet(dark));
    }

    // At the first show the page list has the rows its sheet asks for (40
    // pixels each, one under the other), so a click lands on the row that
    // is painted there, and keys move through the pages one by one.
    void pageListIsLaidOutAtTheFirstShow_data() { bothLooks(); }

    void pageListIsLaidOutAtTheFirstShow()
    {
        QFETCH(QByteArray, settings);
        useFiles(settings);
        // As in the program: the main window has given the application its
        // sheet (tool tips, menus) before any dialog opens.
        qApp->setStyleSheet(ApplicationStyleSheets::compose(SettingsManager::instance()->darkMode(), false));
        // The guard clears the application sheet when the test returns, even after a failed check,
        // so later tests start without it.
        const auto noSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        SettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget *list = dialog.sidebar();
        int previousBottom = -1;
        for (int row = 0; row < list->count(); ++row) {
            // Rows must be 40 px high and contiguous. QRect::bottom is top + height - 1, so with
            // row 0 covering 0..39, row 1 must start at 40.
            const QRect rect = list->visualItemRect(list->item(row));
            QCOMPARE(rect.height(), 40);
            if (row > 0)
                QCOMPARE(rect.top(), previousBottom + 1);
            previousBottom = rect.bottom();
        }
        // The click goes to the viewport at the centre of row 1, the way a real click on the
        // painted row arrives.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(dialog.pages()->currentIndex(), 1);
        // From row 1, Down selects row 2 and Up returns to row 1. The pages follow each step.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 2);
        QCOMPARE(dialog.pages()->currentIndex(), 2);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(dialog.pages()->currentIndex(), 1);
    }

    // What the group boxes show: an ampersand in a title is shown, never
    // taken for a mnemonic.
    void groupTitlesShowAsWritten()
    {
        SettingsDialog dialog;
        QStringList shown;
        for (const QGroupBox *box : dialog.findChildren<QGroupBox *>()) {
            // As a button draws its text: "&&" is one ampersand, a lone "&"
            // underlines the next character and is not drawn.
            QString text = box->title();
            // QChar(1) holds escaped ampersands aside while lone ones are removed. "Colors &&
            // Styles" becomes "Colors & Styles", while "Colors & Styles" becomes "Colors  Styles"
            // and fails the check.
            text.replace(QLatin1String("&&"), QString(QChar(1)));
            text.remove(QLatin1Char('&'));
            text.replace(QChar(1), QLatin1Char('&'));
            shown.append(text);
        }
        // On failure, every title as it would be drawn is printed.
        QVERIFY2(shown.contains(QStringLiteral("Colors & Styles")), qPrintable(shown.join(QLatin1String(" | "))));
    }

    // A field marked as clashing keeps its keys readable: dark text on the
    // pale red, whatever look the dialog has.
    void conflictFieldsStayReadable_data() { bothLooks(); }

    void conflictFieldsStayReadable()
    {
        QFETCH(QByteArray, settings);
        useFiles(settings);
        SettingsDialog dialog;
        // Page 3 is Shortcuts.
        QVERIFY(showPage(dialog, 3));
        // Scale Tool shares E with Eraser Tool in the built-in table, so it is marked from the
        // start.
        const ShortcutRow *row = rowNamed(dialog, QStringLiteral("Scale Tool"));
        QVERIFY(row);
        QCOMPARE(row->conflictLabel->text(), ConflictMark);
        const QPalette palette = row->field->palette();
        QCOMPARE(palette.color(QPalette::Base), QColor(QStringLiteral("#fff0f0")));
        // 4.5 is the WCAG minimum contrast ratio for body text. The ratio is printed on failure.
        const double contrast = ColorContrast::ratio(palette.color(QPalette::Text), palette.color(QPalette::Base));
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    }

    // Every key field shows its keys whole from the first show, the marked
    // ones included: the room the style leaves for text inside the field's
    // border and padding holds a line of the field's font.
    void keyFieldsShowTheirTextWholeAtFirstShow_data() { bothLooks(); }

    void keyFieldsShowTheirTextWholeAtFirstShow()
    {
        QFETCH(QByteArray, settings);
        useFiles(settings);
        SettingsDialog dialog;
        QVERIFY(showPage(dialog, 3));
        // Only the two rows sharing E are marked, in both looks, before any field is measured.
        QCOMPARE(markedRows(dialog), (QStringList { "Scale Tool", "Eraser Tool" }));

        QStringList cut;
        for (const ShortcutRow &row : dialog.shortcutRows()) {
            QLineEdit *field = row.field;
            QStyleOptionFrame option;
            // Builds the same frame option a QLineEdit gives its style, so the contents rectangle
            // reflects the sheet's border and padding at the field's real size.
            option.initFrom(field);
            option.rect = field->rect();
            option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
            const QRect text = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
            // A field counts as cut when its text area is shorter than one line of its font,
            // spills outside the field, or is narrower than the keys it shows.
            if (text.height() < field->fontMetrics().height() || !field->rect().contains(text)
                || text.width() < field->fontMetrics().horizontalAdvance(field->text()))
                cut.append(QStringLiteral("%1 (text %2 px high in a field of %3 px)")
                               .arg(row.name)
                               .arg(text.height())
                               .arg(field->height()));
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String(", "))));
    }

    // The palette-size box takes the dialog's look: a dark field in the dark
    // dialog, a light one in the light dialog.
    void paletteSizeBoxTakesTheLook_data() { bothLooks(); }

    void paletteSizeBoxTakesTheLook()
    {
        QFETCH(QByteArray, settings);
        useFiles(settings);
        // Read after useFiles, so it matches this row's file: "{}" gives dark.
        const bool dark = SettingsManager::instance()->darkMode();
        SettingsDialog dialog;
        // The box must be visible to be grabbed meaningfully, so page 2 (Behavior) is the one
        // shown.
        QVERIFY(showPage(dialog, 2));
        auto *box = dialog.findChild<QSpinBox *>();
        QVERIFY(box && box->isVisible());
        // Beside its short text, left of its arrows.
        const QColor ground = box->grab().toImage().pixelColor(box->width() / 2, box->height() / 2);
        // Lightness runs 0..255. Mid-greys between 60 and 200 fail in both looks. The sampled
        // colour is printed on failure.
        QVERIFY2(dark ? ground.lightness() < 60 : ground.lightness() > 200, qPrintable(ground.name()));
    }

    // The list fits the page as the dialog opens, and edits move nothing:
    // no row hides to the right behind a scroll bar, a mark that comes or
    // goes leaves every field and mark where it was, and the sign keeps
    // clear of its field's border.
    void shortcutRowsStayWholeAndInPlaceAsTheyAreEdited_data() { bothLooks(); }

    void shortcutRowsStayWholeAndInPlaceAsTheyAreEdited()
    {
        QFETCH(QByteArray, settings);
        useFiles(settings);
        SettingsDialog dialog;
        QVERIFY(showPage(dialog, 3));
        // The list's own, not the one the pages scroll in.
        auto *scroll = dialog.shortcutSearch()->parentWidget()->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // "pageRoom" is the name of the scroll area the pages sit in. Finding it here would mean
        // the search found the wrong scroll area.
        QVERIFY(scroll->objectName() != QLatin1String("pageRoom"));
        // Positions are taken in the scrolled content's coordinates, so scrolling does not count
        // as movement. Each row adds its field and then its mark.
        const auto places = [&dialog, scroll] {
            QList<QRect> rects;
            for (const ShortcutRow &row : dialog.shortcutRows()) {
                for (QWidget *widget : { static_cast<QWidget *>(row.field), static_cast<QWidget *>(row.conflictLabel) })
                    rects.append(QRect(widget->mapTo(scroll->widget(), QPoint(0, 0)), widget->size()));
            }
            return rects;
        };
        // Checks three things. There must be no horizontal scroll bar. Each shown mark's right
        // edge must fall inside the viewport width. Each mark must start at least 6 px past its
        // field's right edge.
        const auto check = [&dialog, scroll](const char *when) {
            QStringList faults;
            if (scroll->horizontalScrollBar()->isVisible())
                faults.append(QStringLiteral("a horizontal scroll bar"));
            for (const ShortcutRow &row : dialog.shortcutRows()) {
                const QRect mark(row.conflictLabel->mapTo(scroll->viewport(), QPoint(0, 0)), row.conflictLabel->size());
                if (!row.conflictLabel->text().isEmpty() && mark.right() >= scroll->viewport()->width())
                    faults.append(row.name + QStringLiteral(": mark cut at the right"));
                // geometry().right() is x + width - 1. A field spanning 10..129 therefore needs
                // its mark at x 135 or more.
                if (row.conflictLabel->x() < row.field->geometry().right() + 6)
                    faults.append(row.name + QStringLiteral(": mark against the field"));
            }
            QVERIFY2(faults.isEmpty(), qPrintable(QLatin1String(when) + QLatin1String(": ") + faults.join(", ")));
        };
        check("opened");
        const QList<QRect> opened = places();

        // A third clash, then none but one pair: marks come and go.
        rowNamed(dialog, QStringLiteral("Move Tool"))->field->setText(QStringLiteral("E"));
        QCOMPARE(markedRows(dialog), (QStringList { "Move Tool", "Scale Tool", "Eraser Tool" }));
        // Pending layout work runs before the geometry is measured.
        QCoreApplication::processEvents();
        check("three marked");
        // Marks appearing must not shift any field or mark from where it stood at opening.
        QCOMPARE(places(), opened);
        // With Eraser Tool on Shift+E and Distribute (Spacing) on Q, marks leave some rows and
        // appear on others. Positions must still match the opening.
        rowNamed(dialog, QStringLiteral("Eraser Tool"))->field->setText(QStringLiteral("Shift+E"));
        rowNamed(dialog, QStringLiteral("Distribute (Spacing)"))->field->setText(QStringLiteral("Q"));
        QCoreApplication::processEvents();
        check("marks moved");
        QCOMPARE(places(), opened);
    }

    // Apply writes every control through the stores, colours in their
    // stored form, and leaves the dialog open in the look it chose.
    void applyWritesEveryControlInItsStoredForm()
    {
        SettingsDialog dialog;
        dialog.show();
        // The spy proves nothing reaches the settings store before Apply is clicked.
        QSignalSpy changed(SettingsManager::instance(), &SettingsManager::settingsChanged);
        dialog.darkModeBox()->setChecked(false);
        dialog.glassBox()->setChecked(true);
        dialog.paletteOpacityBox()->setChecked(false);
        dialog.paletteSizeBox()->setValue(40);
        // The name is padded with spaces. The badge already shows the initials while typing, and
        // Apply stores the name trimmed.
        dialog.displayNameEdit()->setText(QStringLiteral("  Ada Lovelace  "));
        QCOMPARE(dialog.avatarLabel()->text(), QStringLiteral("AL"));
        rowNamed(dialog, QStringLiteral("Move Tool"))->field->setText(QStringLiteral("M"));

        // A half-transparent colour keeps its alpha, and nothing is written
        // while it is picked.
        {
            ColorPrompts prompts;
            // Alpha 0x80 must survive the prompt, so the swatch and the stored value read
            // "#80112233".
            prompts.pick = QColor(0x11, 0x22, 0x33, 0x80);
            dialog.swatch(SettingsDialog::GizmoColor)->click();
            QCOMPARE(prompts.opened, 1);
        }
        QCOMPARE(dialog.swatch(SettingsDialog::GizmoColor)->styleSheet(), swatchSheet("#80112233"));
        // The file is still the "{}" that init wrote.
        QCOMPARE(Fixture::readFile(settingsPath()), QByteArray("{}"));
        QCOMPARE(changed.size(), 0);

        buttonWithText(&dialog, QStringLiteral("Apply"))->click();
        const QJsonObject stored = readJson(settingsPath());
        // Apply writes every colour, flag, palette size and discovery key, even those left at
        // their defaults. localDiscovery stays at its default, true.
        const QJsonObject expected { { "darkMode", false }, { "glassmorphism", true }, { "linkPaletteOpacity", false },
            { "maxPaletteColors", 40 }, { "localDiscovery", true }, { "linkColor", "#ff4285f4" },
            { "gizmoColor", "#80112233" }, { "pulseColor", "#ff4285f4" }, { "unlinkColor", "#ffff5252" },
            { "groupBgColor", "#2a000000" } };
        QCOMPARE(stored, expected); // no shortcut is stored
        QVERIFY(changed.size() > 0);
        const QJsonObject profile = readJson(profilePath());
        QCOMPARE(profile.value("username").toString(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(profile.value("initials").toString(), QStringLiteral("AL"));
        QCOMPARE(IdentityManager::instance()->userName(), QStringLiteral("Ada Lovelace"));

        QVERIFY(dialog.isVisible());
        // With darkMode applied as false, the open dialog switches to the light sheet.
        QCOMPARE(dialog.styleSheet(), SettingsDialog::themeStyleSheet(false));
        QCOMPARE(dialog.displayNameEdit()->text(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(dialog.darkModeBox()->isChecked(), false);

        // Applying again with nothing changed still rewrites the file, the same.
        QVERIFY(QFile::remove(settingsPath()));
        buttonWithText(&dialog, QStringLiteral("Apply"))->click();
        QCOMPARE(readJson(settingsPath()), expected);
    }

    void displayNameIsStoredTrimmedAndNeverBlank_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<int>("profileChanges");
        // Only the ends are trimmed, so the double inner space is kept. The initials are still AL.
        QTest::newRow("spaces around") << "\t Ada  Lovelace "
                                       << "Ada  Lovelace"
                                       << "AL" << 1;
        // Blank and empty entries keep the stored name and emit no profileChanged. Re-entering the
        // same name (the "unchanged" row) emits none either.
        QTest::newRow("blank") << "   "
                               << "Grace Hopper"
                               << "GH" << 0;
        QTest::newRow("cleared") << ""
                                 << "Grace Hopper"
                                 << "GH" << 0;
        QTest::newRow("unchanged") << "Grace Hopper"
                                   << "Grace Hopper"
                                   << "GH" << 0;
    }

    void displayNameIsStoredTrimmedAndNeverBlank()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, initials);
        QFETCH(int, profileChanges);
        SettingsDialog dialog;
        QSignalSpy changed(IdentityManager::instance(), &IdentityManager::profileChanged);
        dialog.displayNameEdit()->setText(typed);
        // While typing the badge follows the text; nothing is saved yet.
        QCOMPARE(dialog.avatarLabel()->text(), IdentityManager::computeInitials(typed));
        QCOMPARE(changed.size(), 0);

        // OK applies and then accepts the dialog.
        buttonWithText(&dialog, QStringLiteral("OK"))->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(changed.size(), profileChanges);
        QCOMPARE(IdentityManager::instance()->userName(), stored);
        QCOMPARE(readJson(profilePath()).value("username").toString(), stored);
        QCOMPARE(readJson(profilePath()).value("initials").toString(), initials);
        // The field shows what is stored.
        QCOMPARE(dialog.displayNameEdit()->text(), stored);
        QCOMPARE(dialog.avatarLabel()->text(), initials);
    }

    // Reset Defaults puts flags and colours back and applies at once, with
    // the palette size and the name as shown; the discovery switch keeps
    // its state. Apply afterwards writes the same.
    void resetDefaultsThenApply()
    {
        useFiles(CustomSettings);
        SettingsDialog dialog;
        // These edits are not applied yet. Reset then writes them as shown: 33 colours and the
        // name Bo.
        dialog.paletteSizeBox()->setValue(33);
        dialog.displayNameEdit()->setText(QStringLiteral("Bo"));

        buttonWithText(&dialog, QStringLiteral("Reset Defaults"))->click();
        // Flags and colours return to their defaults. localDiscovery stays false as stored, and
        // the unknown key keptKey survives the rewrite.
        const QJsonObject expected { { "darkMode", true }, { "glassmorphism", false }, { "linkPaletteOpacity", true },
            { "maxPaletteColors", 33 }, { "localDiscovery", false }, { "linkColor", "#ff4285f4" },
            { "gizmoColor", "#ff4285f4" }, { "pulseColor", "#ff4285f4" }, { "unlinkColor", "#ffff5252" },
            { "groupBgColor", "#2a000000" }, { "keptKey", 7 } };
        QCOMPARE(readJson(settingsPath()), expected);
        QCOMPARE(IdentityManager::instance()->userName(), QStringLiteral("Bo"));
        QVERIFY(dialog.darkModeBox()->isChecked());
        QVERIFY(!dialog.glassBox()->isChecked());
        QVERIFY(dialog.paletteOpacityBox()->isChecked());
        QVERIFY(!dialog.discoveryBox()->isChecked());
        QCOMPARE(dialog.swatch(SettingsDialog::UnlinkColor)->styleSheet(), swatchSheet("#ffff5252"));
        QCOMPARE(dialog.swatch(SettingsDialog::GroupBgColor)->styleSheet(), swatchSheet("#2a000000"));
        QCOMPARE(dialog.styleSheet(), SettingsDialog::themeStyleSheet(true));

        buttonWithText(&dialog, QStringLiteral("Apply"))->click();
        QCOMPARE(readJson(settingsPath()), expected);
    }

    // Two resets restyle the swatches twice; a click still opens one prompt,
    // and a cancelled prompt changes nothing.
    void swatchesKeepOneHandlerAfterResets()
    {
        SettingsDialog dialog;
        QPushButton *reset = buttonWithText(&dialog, QStringLiteral("Reset Defaults"));
        // Pressed twice on purpose: one click per swatch must still open exactly one prompt
        // afterwards.
        reset->click();
        reset->click();
        for (int slot = 0; slot < SettingsDialog::ColorSlotCount; ++slot) {
            const auto which = SettingsDialog::ColorSlot(slot);
            const QString before = dialog.swatch(which)->styleSheet();
            // No colour is picked, so the prompt is cancelled and the swatch sheet must stay as it
            // was.
            ColorPrompts prompts;
            dialog.swatch(which)->click();
            QCOMPARE(prompts.opened, 1);
            QCOMPARE(dialog.swatch(which)->styleSheet(), before);
        }
    }

    void leavingWithoutApplyWritesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        // Close yields Accepted and Escape or the window's close button yield Rejected. None of
        // the three may write anything.
        QTest::newRow("Close") << "close" << int(QDialog::Accepted);
        QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
        QTest::newRow("window's close button") << "window" << int(QDialog::Rejected);
    }

    void leavingWithoutApplyWritesNothing()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        // Byte snapshots taken before any edit. Both files must be identical afterwards.
        const QByteArray settingsBefore = Fixture::readFile(settingsPath());
        const QByteArray profileBefore = Fixture::readFile(profilePath());
        QSignalSpy changed(SettingsManager::instance(), &SettingsManager::settingsChanged);
        {
            SettingsDialog dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.darkModeBox()->setChecked(false);
            dialog.discoveryBox()->setChecked(false);
            dialog.paletteSizeBox()->setValue(5);
            dialog.displayNameEdit()->setText(QStringLiteral("Bo"));
            {
                ColorPrompts prompts;
                // A picked colour changes only the swatch inside this dialog.
                prompts.pick = QColor(QStringLiteral("#ff00ff00"));
                dialog.swatch(SettingsDialog::LinkColor)->click();
                QCOMPARE(prompts.opened, 1);
            }
            if (how == "close")
                buttonWithText(&dialog, QStringLiteral("Close"))->click();
            else if (how == "escape")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.close();
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), result);
        }
        QCOMPARE(changed.size(), 0);
        QCOMPARE(Fixture::readFile(settingsPath()), settingsBefore);
        QCOMPARE(Fixture::readFile(profilePath()), profileBefore);
        QCOMPARE(IdentityManager::instance()->userName(), QStringLiteral("Grace Hopper"));

        // A fresh dialog built from the stores shows neither the picked colour nor the unticked
        // discovery.
        SettingsDialog again;
        QCOMPARE(again.swatch(SettingsDialog::LinkColor)->styleSheet(), swatchSheet("#ff4285f4"));
        QVERIFY(again.discoveryBox()->isChecked());
    }

    void copyPutsTheDeviceIdOnTheClipboard()
    {
        // The clipboard is seeded so a copy that did nothing cannot pass.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        SettingsDialog dialog;
        dialog.copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), DeviceId);
        // Copying must leave the identity untouched.
        QCOMPARE(DeviceIdentity::instance()->deviceId(), DeviceId);
    }

    // The page is looked for next to the program, else in the working
    // folder; either way the desktop gets a whole, absolute file address.
    void helpOpensAnAbsoluteFileAddress()
    {
        UrlCatcher catcher;
        // File URLs go to the catcher's "open" slot. The guard removes the handler however the
        // test ends.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        QTemporaryDir workDir;
        QVERIFY(workDir.isValid());
        const QString previous = QDir::currentPath();
        // Switching to an empty temporary folder makes the fallback address predictable. The guard
        // restores the old folder.
        QVERIFY(QDir::setCurrent(workDir.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

        SettingsDialog dialog;
        buttonWithText(&dialog, QStringLiteral("Help"))->click();
        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.first();
        QVERIFY(url.isLocalFile());
        QVERIFY(QFileInfo(url.toLocalFile()).isAbsolute());
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/help.html");
        // The file beside the program wins when it exists. Otherwise the expected address is in
        // the working folder, even though the empty temporary folder holds no such file.
        const QString expected
            = QFile::exists(beside) ? beside : QDir(workDir.path()).absoluteFilePath(QStringLiteral("help.html"));
        QCOMPARE(url, QUrl::fromLocalFile(expected));
    }

    // The switch is the stored setting: applied off, the broadcast and the
    // multicast announcements stop; applied on, they start again at once.
    // The line below it tells what discovery does now.
    void discoverySwitchStopsAndStartsAnnouncements()
    {
        UdpProbe broadcast;
        UdpProbe group;
        P2PCoordinator::Options broadcastOptions;
        // Both services bind to loopback on a port the system chooses and send to the probes'
        // ports.
        broadcastOptions.bindAddress = QHostAddress(QHostAddress::LocalHost);
        broadcastOptions.bindPort = 0;
        broadcastOptions.broadcastAddress = QHostAddress(QHostAddress::LocalHost);
        broadcastOptions.broadcastPort = broadcast.port();
        // An hour between announcements means only starts send datagrams during the test, so the
        // counts of 1 and 2 below are exact.
        broadcastOptions.announceIntervalMs = 3600 * 1000;
        broadcastOptions.localId = [] { return DeviceId; };
        P2PCoordinator coordinator(broadcastOptions);
        MDNSDiscovery::Options groupOptions;
        groupOptions.bindAddress = QHostAddress(QHostAddress::LocalHost);
        groupOptions.bindPort = 0;
        groupOptions.group = QHostAddress(QHostAddress::LocalHost);
        groupOptions.groupPort = group.port();
        groupOptions.announceIntervalMs = 3600 * 1000;
        MDNSDiscovery presence(DeviceId, groupOptions);

        SettingsDialog dialog;
        dialog.setDiscovery(&coordinator);
        QVERIFY(dialog.discoveryBox()->isChecked());
        // Before anything starts, the box is ticked from the stored setting but the line reads
        // "Not running".
        QVERIFY(dialog.discoveryStateLabel()->text().startsWith(QLatin1String("Not running")));

        // Port 4242 is carried in both datagrams compared at the end.
        coordinator.start(4242);
        presence.start(4242);
        QTRY_COMPARE(broadcast.received.size(), 1);
        QTRY_COMPARE(group.received.size(), 1);
        QVERIFY(dialog.discoveryStateLabel()->text().startsWith(QLatin1String("On:")));

        // Unticked, nothing changes until applied.
        dialog.discoveryBox()->setChecked(false);
        QVERIFY(coordinator.isRunning());
        QVERIFY(dialog.discoveryStateLabel()->text().startsWith(QLatin1String("On:")));
        // Apply stops both the coordinator and the multicast presence, stores false, and the line
        // turns to "Off:".
        buttonWithText(&dialog, QStringLiteral("Apply"))->click();
        QVERIFY(!coordinator.isRunning());
        QVERIFY(!presence.isRunning());
        QCOMPARE(readJson(settingsPath()).value("localDiscovery"), QJsonValue(false));
        QVERIFY(dialog.discoveryStateLabel()->text().startsWith(QLatin1String("Off:")));

        // Reset Defaults does not turn it back on.
        buttonWithText(&dialog, QStringLiteral("Reset Defaults"))->click();
        QVERIFY(!coordinator.isRunning());
        QVERIFY(!dialog.discoveryBox()->isChecked());

        // A new dialog shows it off; ticked and applied, both announce at once.
        SettingsDialog again;
        again.setDiscovery(&coordinator);
        QVERIFY(!again.discoveryBox()->isChecked());
        QVERIFY(again.discoveryStateLabel()->text().startsWith(QLatin1String("Off:")));
        again.discoveryBox()->setChecked(true);
        buttonWithText(&again, QStringLiteral("OK"))->click();
        QVERIFY(coordinator.isRunning());
        QVERIFY(presence.isRunning());
        // The second datagram of each kind comes from the restart, not from the hourly timer.
        QTRY_COMPARE(broadcast.received.size(), 2);
        QTRY_COMPARE(group.received.size(), 2);
        // The expected datagrams are built by the services' own functions, using the current user
        // name.
        QCOMPARE(broadcast.received.last(),
            P2PCoordinator::discoveryDatagram(DeviceId, IdentityManager::instance()->userName(), 4242));
        QCOMPARE(group.received.last(), MDNSDiscovery::presenceDatagram(DeviceId, 4242));
        // The first dialog, still open, follows what discovery does.
        QVERIFY(dialog.discoveryStateLabel()->text().startsWith(QLatin1String("On:")));
    }

    // The 48 rows with their headings; on opening exactly the two tools
    // sharing E are marked.
    void shortcutRowsAndTheirMarksOnOpening()
    {
        SettingsDialog dialog;
        // Rows appear in table order, so index i of the rows matches entry i of the table.
        const QList<QPair<QString, QString>> table = SettingsDialog::builtInShortcuts();
        QCOMPARE(table.size(), 48);
        QFormLayout *form = shortcutForm(dialog);
        QVERIFY(form);
        QCOMPARE(form->rowCount(), 48);
        int headings = 0;
        for (int index = 0; index < table.size(); ++index) {
            const ShortcutRow &row = dialog.shortcutRows().at(index);
            QCOMPARE(row.name, table.at(index).first);
            QCOMPARE(row.field->text(), table.at(index).second);
            QVERIFY(row.field->width() >= 120);
            auto *label = qobject_cast<QLabel *>(form->itemAt(index, QFormLayout::LabelRole)->widget());
            QVERIFY(label);
            // Each form label is the row name plus a colon. Headings are labelled the same way.
            QCOMPARE(label->text(), row.name + QLatin1Char(':'));
            // Headings start with "---" and show no keys.
            if (row.name.startsWith(QLatin1String("---"))) {
                ++headings;
                QVERIFY(row.field->text().isEmpty());
            }
        }
        QCOMPARE(headings, 6);
        // Spot checks of two entries by position in the table.
        QCOMPARE(table.at(9), qMakePair(QStringLiteral("Settings"), QStringLiteral("Ctrl+,")));
        QCOMPARE(table.at(16), qMakePair(QStringLiteral("Shortcut Helper"), QStringLiteral("`")));
        QCOMPARE(markedRows(dialog), (QStringList { "Scale Tool", "Eraser Tool" }));
    }

    void shortcutEditsAreMarkedAsTyped_data()
    {
        // Each edit is split at its first '='. That is why "--- TOOLS ---=W" targets the heading.
        QTest::addColumn<QStringList>("edits"); // "name=keys"
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("Eraser Tool moved to Shift+E clears both")
            << QStringList { "Eraser Tool=Shift+E" } << QStringList {};
        // Fields are compared trimmed and without regard to case, so "  ctrl+n  " clashes with New
        // Note. The standing E pair stays marked.
        QTest::newRow("ctrl+n typed with spaces marks New Note too")
            << QStringList { "Arrow Tool=  ctrl+n  " }
            << QStringList { "New Note", "Scale Tool", "Eraser Tool", "Arrow Tool" };
        // Empty or whitespace-only fields never clash, even with each other.
        QTest::newRow("cleared fields are never marked")
            << QStringList { "Move Tool=", "Rotate Tool=  ", "Pencil Tool=" }
            << QStringList { "Scale Tool", "Eraser Tool" };
        // Inner spaces are significant. Of the two edited rows, only Fill Shape ends up marked.
        QTest::newRow("inner spaces count") << QStringList { "Pencil Tool=Ctrl+Arrows",
            "Fill Shape=ctrl + arrows" } << QStringList { "Scale Tool", "Align (Sides)", "Eraser Tool", "Fill Shape" };
        // Pencil Tool set to Ctrl+Z must add no mark.
        QTest::newRow("a whole text, not a part of one")
            << QStringList { "Pencil Tool=Ctrl+Z" } << QStringList { "Scale Tool", "Eraser Tool" };
        // A heading's field clashes like any other once it holds keys. Here it joins Move Tool on
        // W.
        QTest::newRow("a heading's field takes part")
            << QStringList { "--- TOOLS ---=W" }
            << QStringList { "--- TOOLS ---", "Move Tool", "Scale Tool", "Eraser Tool" };
    }

    void shortcutEditsAreMarkedAsTyped()
    {
        QFETCH(QStringList, edits);
        QFETCH(QStringList, marked);
        SettingsDialog dialog;
        for (const QString &edit : edits) {
            const int equals = edit.indexOf(QLatin1Char('='));
            const ShortcutRow *row = rowNamed(dialog, edit.left(equals));
            QVERIFY(row);
            row->field->setText(edit.mid(equals + 1));
        }
        QCOMPARE(markedRows(dialog), marked);
    }

    void searchFiltersByNameOnly_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown"); // empty: every row
        QTest::addColumn<int>("count");
        // Names are matched without regard to case, so "TOOL" also finds the heading "--- TOOLS
        // ---".
        QTest::newRow("TOOL") << "TOOL"
                              << QStringList { "--- TOOLS ---", "Move Tool", "Scale Tool", "Rotate Tool", "Pencil Tool",
                                     "Eraser Tool", "Arrow Tool" }
                              << 7;
        // The search text is trimmed before matching.
        QTest::newRow("draw, with spaces around")
            << "  draw " << QStringList { "Select / Exit Draw", "Draw Mode (Toggle)", "--- DRAW MODE ---" } << 3;
        // Key texts are not searched, so "ctrl" matches no row.
        QTest::newRow("key texts are not searched") << "ctrl" << QStringList {} << 0;
        // An empty search shows all 48 rows.
        QTest::newRow("cleared") << "" << QStringList {} << 48;
    }

    void searchFiltersByNameOnly()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        QFETCH(int, count);
        SettingsDialog dialog;
        QFormLayout *form = shortcutForm(dialog);
        // A search before this one must not linger.
        dialog.shortcutSearch()->setText(QStringLiteral("zzz"));
        dialog.shortcutSearch()->setText(search);
        QStringList visible;
        for (int index = 0; index < form->rowCount(); ++index) {
            // The form's row index matches the shortcutRows index, so names are read by position.
            if (form->isRowVisible(index))
                visible.append(dialog.shortcutRows().at(index).name);
        }
        QCOMPARE(visible.size(), count);
        if (!shown.isEmpty())
            QCOMPARE(visible, shown);
        QVERIFY(dialog.shortcutSearch()->isClearButtonEnabled());
        QCOMPARE(dialog.shortcutSearch()->placeholderText(), QStringLiteral("Search Shortcuts..."));
    }
};

VESK_TEST_MAIN(TestSettingsDialog)
#include "tst_SettingsDialog.moc"
