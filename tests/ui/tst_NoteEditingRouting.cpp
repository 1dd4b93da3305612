// SPDX-License-Identifier: MIT
#include "MessageCapture.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "items/GroupItem.h"
#include "items/NoteItem.h"
#include "menus/ContextMenuManager.h"
#include "settings/IdentityManager.h"
#include "ui/MainWindow.h"
#include "ui/panels/DrawingToolbar.h"
#include "ui/panels/ModernColorPicker.h"
#include "ui/panels/TextFormatToolbar.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QFontComboBox>
#include <QGraphicsRectItem>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUndoStack>
#include <QWheelEvent>

#include <functional>

namespace {

// Gives the colour as uppercase "#AARRGGBB", so alpha takes part in the check. Opaque black reads
// "#FF000000", and yellow with alpha 128 reads "#80FFFF00", because 128 is 0x80.
QString argb(const QColor &color) { return color.name(QColor::HexArgb).toUpper(); }

// Finds a button on the format toolbar by its exact label, such as "B", "A" or "Bg". It searches
// every descendant, returns the first match in findChildren order, and returns null when no label
// matches.
QToolButton *toolbarButton(TextFormatToolbar *toolbar, const QString &text)
{
    const auto buttons = toolbar->findChildren<QToolButton *>();
    for (QToolButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Finds a button in the colour picker by its exact label, such as "Apply" or "Cancel". It returns
// null when no label matches.
QPushButton *pickerButton(ModernColorPicker *picker, const QString &text)
{
    const auto buttons = picker->findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The character format of the text between two positions of a note (the
// format of the character just before `to`).
QTextCharFormat formatAt(NoteItem *note, int position)
{
    QTextCursor cursor(note->document());
    cursor.setPosition(position);
    // A cursor with no selection reports the format of the character just before its position. In
    // "hello world", position 9 reads a letter of "world" (characters 6 to 10), and position 3
    // reads a letter of "hello".
    return cursor.charFormat();
}

// Puts the anchor at `from` and the caret at `to`, then hands the cursor to the note, so the
// toolbar acts on this range. When from equals to, there is only a caret; the checkbox test relies
// on this to insert at the start.
void selectText(NoteItem *note, int from, int to)
{
    QTextCursor cursor(note->document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    note->setTextCursor(cursor);
}

// Builds a button-less mouse move in the target's coordinates and sends it straight away, so any
// hover preview has run by the time this returns. It is used to hover over the entries of a popup
// list.
void sendMouseMove(QWidget *target, const QPoint &pos)
{
    QMouseEvent event(
        QEvent::MouseMove, QPointF(pos), target->mapToGlobal(QPointF(pos)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A bare Leave event, which the tests use to mean that the pointer left a popup list without
// choosing anything.
void sendLeave(QWidget *target)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(target, &leave);
}

} // namespace

// Each test builds its own main window, edits a note in it and checks how the note, the format
// toolbar and the colour picker pass focus, formats and colours between them.
class TestNoteEditingRouting : public QObject
{
    Q_OBJECT

private:
    // Owns the window of the running test. cleanup destroys it, so no state is carried from one
    // test into the next.
    std::unique_ptr<MainWindow> m_window;

    // Creates, sizes, shows and activates a fresh window, replacing any earlier one. The pointer
    // it returns is still owned by m_window.
    MainWindow *showWindow()
    {
        m_window = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        // As large as on a desktop screen: the test's screen is smaller, and
        // the window would open fitted to it.
        m_window->resize(MainWindow::DefaultWidth, MainWindow::DefaultHeight);
        m_window->show();
        // Focus rules are checked below, and they depend on this window being the active one. If
        // it never becomes active, the test only warns and goes on.
        QApplication::setActiveWindow(m_window.get());
        if (!QTest::qWaitForWindowActive(m_window.get()))
            qWarning("the window did not become active");
        // One board unit to one pixel, so that notes are big enough to aim at.
        m_window->view()->resetTransform();
        return m_window.get();
    }

    // These shortcuts dereference m_window, so they are only valid after showWindow.
    CanvasView *view() const { return m_window->view(); }
    QWidget *viewport() const { return m_window->view()->viewport(); }
    CanvasScene *scene() const { return m_window->scene(); }
    TextFormatToolbar *toolbar() const { return m_window->textToolbar(); }
    ModernColorPicker *picker() const { return m_window->colorPicker(); }

    // A note with the text, its top left corner at a viewport position, in
    // edit mode with the keyboard focus.
    NoteItem *editNote(const QString &text, const QPoint &at = QPoint(300, 300))
    {
        // The note is connected to the scene's note signals before it is added to the scene.
        auto *note = new NoteItem(text);
        scene()->connectNoteSignals(note);
        scene()->addItem(note);
        // The viewport point goes through the view's current transform and scroll. With the 1:1
        // transform that showWindow sets, 300 pixels on screen span 300 board units.
        note->setPos(view()->mapToScene(at));
        // The view takes focus first: a scene's focus item only receives keys while its view has
        // focus.
        view()->setFocus();
        note->enterEditMode();
        // The board has content now: no onboarding screen over it.
        view()->performOnboardingVisibilityCheck();
        return note;
    }

    // Maps the note's bounds from item to scene to viewport coordinates and takes the enclosing
    // rectangle. Scale and zoom both enlarge it, and toolbar placement is measured against it.
    QRect noteOnScreen(NoteItem *note) const
    {
        return view()->mapFromScene(note->mapRectToScene(note->boundingRect())).boundingRect();
    }

    // Sets the colour and presses Apply, as a user would. Whatever opened the picker decides where
    // the colour goes.
    void apply(const QColor &color)
    {
        picker()->setColor(color);
        QTest::mouseClick(pickerButton(picker(), QStringLiteral("Apply")), Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A named user: no first-run welcome comes up in the middle of a test.
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        // Without this, destroying each test's window, the last one open, could quit the
        // application in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Clears the modified flag before the window is destroyed. The shown code links a modified
    // board to a question on closing.
    void cleanup()
    {
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
    }

    // Until a note is edited, both tools exist as hidden children of the viewport and no note is
    // recorded as edited.
    void toolsAreHiddenChildrenOfTheViewport()
    {
        showWindow();
        QVERIFY(toolbar());
        QVERIFY(picker());
        QCOMPARE(toolbar()->parentWidget(), viewport());
        QCOMPARE(picker()->parentWidget(), viewport());
        QVERIFY(toolbar()->isHidden());
        QVERIFY(picker()->isHidden());
        QCOMPARE(m_window->editedNote(), nullptr);
    }

    // `at` is where the note's top left corner sits in the viewport. An x of -1 marks the
    // right-edge row; it is resolved only after the window is shown and its width is known.
    void toolbarPlacement_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QString>("expect");
        QTest::newRow("room above the note") << QPoint(300, 300) << "above";
        QTest::newRow("near the top: below the note") << QPoint(300, 30) << "below";
        // The toolbar would start left of the margin here, so it is pulled in to x = 10.
        QTest::newRow("left edge at 5: x = 10") << QPoint(5, 300) << "left";
        QTest::newRow("near the right edge: 10 px inside") << QPoint(-1, 300) << "right";
    }

    void toolbarPlacement()
    {
        QFETCH(QPoint, at);
        QFETCH(QString, expect);
        showWindow();
        // The note starts 60 px from the right edge, so a toolbar aligned with it would run off
        // the viewport.
        if (at.x() < 0)
            at.setX(viewport()->width() - 60);
        NoteItem *note = editNote(QStringLiteral("hello world"), at);

        QVERIFY(toolbar()->isVisible());
        QCOMPARE(m_window->editedNote(), note);
        // Sized before it was placed: its own size, not a default one.
        QCOMPARE(toolbar()->size(), toolbar()->sizeHint());
        const QRect bar = toolbar()->geometry();
        const QRect shown = noteOnScreen(note);
        // Whichever side it lands on, the toolbar never covers the note it formats.
        QVERIFY(!bar.intersects(shown));
        if (expect == QLatin1String("above")) {
            // Left-aligned with the note, with 10 px between the toolbar and the note. For
            // example, a note shown from y = 300 with a 40 px tall toolbar puts the toolbar's top
            // at 250.
            QCOMPARE(bar.topLeft(), QPoint(shown.left(), shown.top() - bar.height() - 10));
        } else if (expect == QLatin1String("below")) {
            // QRect::bottom() is the last row of the note, so the toolbar's top is placed 10 rows
            // below that row.
            QCOMPARE(bar.topLeft(), QPoint(shown.left(), shown.bottom() + 10));
        } else if (expect == QLatin1String("left")) {
            QCOMPARE(bar.x(), 10);
        } else {
            // right() + 1 is the exclusive right edge, so the toolbar ends 10 px inside the
            // viewport.
            QCOMPARE(bar.right() + 1, viewport()->width() - 10);
        }
    }

    void sizeBoxShowsTheSizeOnTheBoard()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("twelve points"));
        note->setScale(2.0);
        m_window->showTextToolbarForNote(note);
        // Text of 12 points at scale 2 appears 24 points tall on the board, so the box shows 24
        // and not 12.
        QCOMPARE(toolbar()->sizeBox()->currentText(), QStringLiteral("24"));

        // Choosing a size sets it for real and the scale back to 1.
        selectText(note, 0, 6);
        QLineEdit *field = toolbar()->sizeBox()->lineEdit();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("18"));
        QTest::keyClick(field, Qt::Key_Return);
        // The scale goes back to 1 and the selected characters (0 to 6, "twelve") now carry 18
        // points themselves.
        QCOMPARE(note->scale(), 1.0);
        QCOMPARE(formatAt(note, 3).fontPointSize(), 18.0);
        QVERIFY(note->isEditing());
    }

    // A note made far out (its text many points tall, at scale 1): the size
    // box shows the size of the text the caret or the selection is on, and
    // choosing that size changes nothing.
    void sizeBoxShowsTheSizeOfTheText()
    {
        showWindow();
        // At a zoom of 0.2, Ctrl+N makes a note whose text is more than 12 points, as the check
        // below expects.
        view()->setTransform(QTransform::fromScale(0.2, 0.2));
        // The cursor is put over the board before Ctrl+N. The new note is then found as the
        // scene's focus item.
        QCursor::setPos(viewport()->mapToGlobal(QPoint(300, 300)));
        QTest::keyClick(view(), Qt::Key_N, Qt::ControlModifier);
        auto *note = qgraphicsitem_cast<NoteItem *>(scene()->focusItem());
        QVERIFY(note && note->isEditing());
        const qreal made = formatAt(note, 1).fontPointSize();
        QVERIFY(made > 12);
        // The number is truncated to a whole number, so a size such as 60.0 shows as "60".
        const QString madeText = QString::number(int(made));
        QCOMPARE(toolbar()->sizeBox()->currentText(), madeText);

        QTest::keyClicks(viewport(), QStringLiteral("first line"));
        QTest::keyClick(viewport(), Qt::Key_Return);
        QTest::keyClicks(viewport(), QStringLiteral("second line"));
        // Shift+Home selects back to the start of the second line, so the box reports the size of
        // a selection and not of a caret.
        QTest::keyClick(viewport(), Qt::Key_Home, Qt::ShiftModifier);
        QCOMPARE(note->textCursor().selectedText(), QStringLiteral("second line"));
        QCOMPARE(toolbar()->sizeBox()->currentText(), madeText);

        // Choosing the size shown changes nothing on the board.
        const QRectF before = note->sceneBoundingRect();
        QLineEdit *field = toolbar()->sizeBox()->lineEdit();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, madeText);
        QTest::keyClick(field, Qt::Key_Return);
        // "first line" takes characters 0 to 9 and the break takes 10, so position 15 reads a
        // letter of "second line".
        QCOMPARE(formatAt(note, 15).fontPointSize(), made);
        // The bounds are unchanged, so choosing the size already shown neither rescaled the note
        // nor grew its text.
        QCOMPARE(note->sceneBoundingRect(), before);

        // The first line made smaller: the box follows the caret between lines.
        view()->setFocus();
        QTRY_COMPARE(scene()->focusItem(), note);
        selectText(note, 0, 5);
        // The signal is emitted directly, as the size box would emit it. This puts 24 points on
        // "first" (characters 0 to 5).
        Q_EMIT toolbar()->fontSizeChanged(24);
        QCOMPARE(formatAt(note, 3).fontPointSize(), 24.0);
        // The caret moves down onto the second line, which still has the original size, and the
        // box follows it.
        QTest::keyClick(viewport(), Qt::Key_Down);
        QCOMPARE(toolbar()->sizeBox()->currentText(), madeText);
        QTest::keyClick(viewport(), Qt::Key_Up);
        QTest::keyClick(viewport(), Qt::Key_Home);
        // Up, Home, then Shift+Right selects the first character of the first line, which is 24
        // points.
        QTest::keyClick(viewport(), Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(toolbar()->sizeBox()->currentText(), QStringLiteral("24"));
    }

    void toolbarFollowsScrollAndZoom()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("follow me"));
        // Measures from the row below the toolbar, bottom() + 1, down to the note's top. Placement
        // leaves this gap at 10.
        const auto gapAbove = [&]() { return noteOnScreen(note).top() - (toolbar()->geometry().bottom() + 1); };
        QCOMPARE(gapAbove(), 10);

        QScrollBar *horizontal = view()->horizontalScrollBar();
        const QPoint before = toolbar()->pos();
        const int start = horizontal->value();
        // The scroll bar may clamp the value, so the distance is read back from it instead of
        // assuming 40.
        horizontal->setValue(start + 40);
        const int scrolled = horizontal->value() - start;
        QVERIFY(scrolled > 0);
        // The toolbar moves by exactly the pixels scrolled, so its gap to the note is unchanged.
        QCOMPARE(toolbar()->pos(), before - QPoint(scrolled, 0));
        QCOMPARE(gapAbove(), 10);

        const QPoint centre = noteOnScreen(note).center();
        // An angle delta of 120 is one wheel notch forward. From the 1:1 transform, it must zoom
        // in.
        QWheelEvent wheel(QPointF(centre), view()->viewport()->mapToGlobal(QPointF(centre)), QPoint(), QPoint(0, 120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &wheel);
        QVERIFY(view()->transform().m11() > 1.0);
        QCOMPARE(gapAbove(), 10);
        QCOMPARE(toolbar()->x(), noteOnScreen(note).left());

        // A hidden toolbar stays hidden while the board moves.
        m_window->hideTextToolbar();
        horizontal->setValue(horizontal->value() - 40);
        QVERIFY(toolbar()->isHidden());
        QCOMPARE(m_window->editedNote(), nullptr);
    }

    // `kept` says whether moving focus to that target leaves the note in edit mode with its
    // toolbar showing.
    void focusRule_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the picker's HEX field") << "hex" << true;
        QTest::newRow("the picker's Apply button") << "apply" << true;
        QTest::newRow("the toolbar's size field") << "size" << true;
        QTest::newRow("the toolbar's open font list") << "popup" << true;
        QTest::newRow("a field elsewhere in the window") << "elsewhere" << false;
        QTest::newRow("a click on the empty board") << "board" << false;
    }

    void focusRule()
    {
        QFETCH(QString, target);
        QFETCH(bool, kept);
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello world"));
        QVERIFY(toolbar()->isVisible());
        picker()->move(500, 50);
        picker()->show();
        // An unrelated field placed inside the window but away from both tools.
        auto *elsewhere = new QLineEdit(m_window.get());
        elsewhere->setGeometry(0, 600, 100, 20);
        elsewhere->show();

        // The capture starts before focus moves, so the log line waited for below comes from this
        // move.
        MessageCapture capture;
        if (target == QLatin1String("hex")) {
            QTest::mouseClick(picker()->findChild<QLineEdit *>(), Qt::LeftButton);
        } else if (target == QLatin1String("apply")) {
            pickerButton(picker(), QStringLiteral("Apply"))->setFocus(Qt::MouseFocusReason);
        } else if (target == QLatin1String("size")) {
            QTest::mouseClick(toolbar()->sizeBox()->lineEdit(), Qt::LeftButton);
        } else if (target == QLatin1String("popup")) {
            toolbar()->fontBox()->showPopup();
            QTRY_VERIFY(toolbar()->fontBox()->view()->isVisible());
        } else if (target == QLatin1String("elsewhere")) {
            elsewhere->setFocus(Qt::MouseFocusReason);
        } else {
            // Meant to land on the board away from the note, which sits at 300,300, and away from
            // the tools.
            QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(1000, 650));
        }
        // Waits for the focus handler's log line, so the checks run after that handler has
        // decided.
        QTRY_VERIFY(capture.contains(QStringLiteral("focusItemChanged signal received")));
        QCOMPARE(toolbar()->isVisible(), kept);
        QCOMPARE(note->isEditing(), kept);
        QCOMPARE(m_window->editedNote() == note, kept);
        QVERIFY(capture.contains(
            kept ? QStringLiteral("KEEPING TOOLBAR VISIBLE") : QStringLiteral("HIDING TOOLBAR from focusItemChanged")));
        // Closes the font popup so that it does not outlast this row.
        if (target == QLatin1String("popup"))
            toolbar()->fontBox()->hidePopup();
    }

    void deselectingHidesTheToolbar()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello"));
        QVERIFY(toolbar()->isVisible());
        // Focus alone leaves it; the selection ending with no focus hides it.
        note->clearFocus();
        scene()->clearSelection();
        QTRY_VERIFY(toolbar()->isHidden());
        QCOMPARE(m_window->editedNote(), nullptr);
    }

    void toolbarButtonsFormatTheSelection()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello world"));
        selectText(note, 6, 11);
        for (const char *text : { "B", "I", "U", "S" })
            QTest::mouseClick(toolbarButton(toolbar(), QString::fromLatin1(text)), Qt::LeftButton);
        // The clicks left the note with the keyboard and its selection.
        QCOMPARE(scene()->focusItem(), note);
        QVERIFY(note->textCursor().hasSelection());
        const QTextCharFormat world = formatAt(note, 9);
        // 700 is QFont::Bold, as the toolbar's B button sets it.
        QCOMPARE(world.fontWeight(), 700);
        QVERIFY(world.fontItalic());
        QVERIFY(world.fontUnderline());
        QVERIFY(world.fontStrikeOut());
        const QTextCharFormat hello = formatAt(note, 3);
        // Only the selection changes; "hello" keeps its plain weight and style.
        QVERIFY(hello.fontWeight() != 700);
        QVERIFY(!hello.fontItalic());

        // A bare caret at 0: the checkbox button inserts its box and a space at the start of the
        // note.
        selectText(note, 0, 0);
        QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("\u2610")), Qt::LeftButton);
        QVERIFY(note->toPlainText().startsWith(QStringLiteral("\u2610 hello")));
    }

    void hoverPreviewsAreTakenBack()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello world"));
        selectText(note, 6, 11);
        const QString before = note->toHtml();
        // The undo count and the cleared modified flag are the baseline for proving that previews
        // leave no trace.
        const int steps = note->document()->availableUndoSteps();
        scene()->setModified(false);

        QComboBox *sizes = toolbar()->sizeBox();
        sizes->showPopup();
        QAbstractItemView *list = sizes->view();
        QTRY_VERIFY(list->isVisible());
        QVERIFY(toolbar()->isVisible());
        // Gives the centre of the list row whose text is the given size, in the list's viewport
        // coordinates, so a hover lands on that entry.
        const auto overEntry = [&](const char *size) {
            return list->visualRect(list->model()->index(sizes->findText(QString::fromLatin1(size)), 0)).center();
        };
        sendMouseMove(list->viewport(), overEntry("48"));
        QCOMPARE(formatAt(note, 9).fontPointSize(), 48.0);
        sendMouseMove(list->viewport(), overEntry("72"));
        QCOMPARE(formatAt(note, 9).fontPointSize(), 72.0);

        // Leaving the list without a choice: the note is as it was, and no
        // preview can be redone into it.
        sendLeave(list->viewport());
        QCOMPARE(note->toHtml(), before);
        QCOMPARE(note->document()->availableUndoSteps(), steps);
        QVERIFY(!note->document()->isRedoAvailable());
        // The box returns to 12, the size the text had before any preview.
        QCOMPARE(sizes->currentText(), QStringLiteral("12"));
        // A preview taken back is no edit: closing would ask nothing.
        QVERIFY(!scene()->isModified());

        // Previews, then a choice: the choice alone stays, as one step.
        sendMouseMove(list->viewport(), overEntry("48"));
        // The entry is made current and chosen with Return, the way the keyboard picks it from the
        // open list.
        list->setCurrentIndex(list->model()->index(sizes->findText(QStringLiteral("20")), 0));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(formatAt(note, 9).fontPointSize(), 20.0);
        QVERIFY(formatAt(note, 3).fontPointSize() != 20.0);
        // The earlier 48 preview left nothing behind: only the choice of 20 added an undo step.
        QCOMPARE(note->document()->availableUndoSteps(), steps + 1);
        QVERIFY(scene()->isModified());
        scene()->setModified(false);

        // The family list previews the same way.
        const QString withSize = note->toHtml();
        QFontComboBox *fonts = toolbar()->fontBox();
        fonts->showPopup();
        QAbstractItemView *fontList = fonts->view();
        QTRY_VERIFY(fontList->isVisible());
        // The family at point 5,5 is the first visible entry of the list.
        const QString family = fontList->indexAt(QPoint(5, 5)).data().toString();
        sendMouseMove(fontList->viewport(), QPoint(5, 5));
        QCOMPARE(formatAt(note, 9).fontFamilies().toStringList(), QStringList { family });
        sendLeave(fontList->viewport());
        fonts->hidePopup();
        QCOMPARE(note->toHtml(), withSize);
        QVERIFY(!scene()->isModified());
    }

    void textColourRoute()
    {
        showWindow();
        // High enough for the picker to fit below the toolbar.
        NoteItem *note = editNote(QStringLiteral("hello world"), QPoint(300, 100));
        selectText(note, 6, 11);
        QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("A")), Qt::LeftButton);

        QVERIFY(picker()->isVisible());
        QCOMPARE(picker()->property("pickType").toString(), QStringLiteral("text"));
        // Text without a colour of its own opens at opaque black.
        QVERIFY(!formatAt(note, 9).hasProperty(QTextFormat::ForegroundBrush));
        QCOMPARE(argb(picker()->color()), QStringLiteral("#FF000000"));
        // The picker sits 5 px below the row after the toolbar's bottom, aligned with its left
        // edge.
        QCOMPARE(picker()->y(), toolbar()->geometry().bottom() + 1 + 5);
        QCOMPARE(picker()->x(), toolbar()->x());

        // A swatch takes the keyboard; the note keeps its edit mode and the
        // toolbar stays.
        const auto buttons = picker()->findChildren<QPushButton *>();
        QTest::mouseClick(buttons.at(4), Qt::LeftButton); // #FF0000
        QVERIFY(toolbar()->isVisible());
        QVERIFY(note->isEditing());
        QTest::mouseClick(pickerButton(picker(), QStringLiteral("Apply")), Qt::LeftButton);

        QVERIFY(picker()->isHidden());
        QCOMPARE(formatAt(note, 9).foreground().color(), QColor(Qt::red));
        QVERIFY(!formatAt(note, 3).hasProperty(QTextFormat::ForegroundBrush));
        // The A button's icon shows the applied colour; its centre pixel at 8,8 of 16x16 is read.
        const QImage icon = toolbarButton(toolbar(), QStringLiteral("A"))->icon().pixmap(16, 16).toImage();
        QCOMPARE(icon.pixelColor(8, 8), QColor(Qt::red));

        // Opened again on red text, the picker starts at red.
        QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("A")), Qt::LeftButton);
        QCOMPARE(argb(picker()->color()), QStringLiteral("#FFFF0000"));
    }

    void backgroundColourRoute()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello world"));
        selectText(note, 0, 5);
        QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("Bg")), Qt::LeftButton);
        QCOMPARE(picker()->property("pickType").toString(), QStringLiteral("background"));
        // Background picks also open at opaque black when the text has no background of its own.
        QCOMPARE(argb(picker()->color()), QStringLiteral("#FF000000"));

        apply(QColor(255, 255, 0, 128));
        QCOMPARE(formatAt(note, 3).background().color(), QColor(255, 255, 0, 128));
        QVERIFY(!formatAt(note, 9).hasProperty(QTextFormat::BackgroundBrush));
        // The note also keeps the last highlight applied, alpha included.
        QCOMPARE(note->highlightColor(), QColor(255, 255, 0, 128));
        QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("Bg")), Qt::LeftButton);
        // Reopened on the highlighted text, the picker starts at the text's background, with alpha
        // 128 written as 80.
        QCOMPARE(argb(picker()->color()), QStringLiteral("#80FFFF00"));
    }

    void drawingColourRoute()
    {
        showWindow();
        scene()->setDrawMode(true);
        DrawingToolbar *drawing = view()->drawingToolbar();
        QTRY_VERIFY(drawing->isVisible());
        QPushButton *colourButton = nullptr;
        const auto buttons = drawing->findChildren<QPushButton *>();
        // The colour button is found by its tooltip; if several buttons matched, the last one
        // would be kept.
        for (QPushButton *b : buttons) {
            if (b->toolTip() == QLatin1String("Pick Color"))
                colourButton = b;
        }
        QVERIFY(colourButton);
        QTest::mouseClick(colourButton, Qt::LeftButton);

        QVERIFY(picker()->isVisible());
        QCOMPARE(picker()->property("pickType").toString(), QStringLiteral("drawing"));
        QCOMPARE(argb(picker()->color()), argb(scene()->penColor()));
        // Left of the drawing toolbar, its right edge 5 px away.
        const QRect bar(viewport()->mapFrom(view(), drawing->pos()), drawing->size());
        QCOMPARE(picker()->geometry().right() + 1, bar.left() - 5);
        // Level with the drawing toolbar, but never above y = 10.
        QCOMPARE(picker()->y(), std::max(10, bar.top()));

        apply(QColor(0, 0, 255, 200));
        QCOMPARE(drawing->currentColor(), QColor(0, 0, 255, 200));
        QCOMPARE(scene()->penColor(), QColor(0, 0, 255, 200));
    }

    void groupColourRoute_data()
    {
        QTest::addColumn<bool>("noteEdited");
        QTest::newRow("no note edited") << false;
        QTest::newRow("while a note is edited") << true;
    }

    void groupColourRoute()
    {
        QFETCH(bool, noteEdited);
        showWindow();
        auto *group = new GroupItem;
        scene()->addItem(group);
        auto *member = new QGraphicsRectItem(0, 0, 100, 100);
        scene()->addItem(member);
        group->addItem(member);
        const QColor old = group->color();
        if (noteEdited)
            editNote(QStringLiteral("busy"), QPoint(600, 400));
        QUndoStack *stack = globalUndoStack();
        // The undo stack's size before the pick shows how many commands the colour change adds.
        const int commands = stack->count();

        // The group menu's entry asks for the colour at the click.
        const QPoint click = viewport()->mapToGlobal(QPoint(200, 150));
        // The menu is deleted when the test ends. The click position travels with the menu to
        // place the picker later.
        std::unique_ptr<QMenu> menu(scene()->contextMenuManager()->createGroupMenu(group, click));
        QAction *entry = nullptr;
        const auto actions = menu->actions();
        for (QAction *action : actions) {
            if (action->text() == QLatin1String("Background Color..."))
                entry = action;
        }
        QVERIFY(entry);
        entry->trigger();

        QVERIFY(picker()->isVisible());
        QCOMPARE(picker()->property("pickType").toString(), QStringLiteral("group_background"));
        QCOMPARE(picker()->color(), old);
        // The picker opens 10 px right of and below the click: 200,150 becomes 210,160.
        QCOMPARE(picker()->pos(), QPoint(210, 160));

        apply(QColor(10, 120, 90, 180));
        QCOMPARE(group->color(), QColor(10, 120, 90, 180));
        // A single command, "Change Group Color", that undoes back to the old colour and redoes
        // the new one.
        QCOMPARE(stack->count(), commands + 1);
        QCOMPARE(stack->command(commands)->text(), QStringLiteral("Change Group Color"));
        stack->undo();
        QCOMPARE(group->color(), old);
        stack->redo();
        QCOMPARE(group->color(), QColor(10, 120, 90, 180));
    }

    void groupPickerStaysInsideTheViewport()
    {
        showWindow();
        auto *group = new GroupItem;
        scene()->addItem(group);
        // A request 20 px from the bottom-right corner would push the picker outside the viewport,
        // so it is held 10 px inside on both edges.
        const QPoint corner(viewport()->width() - 20, viewport()->height() - 20);
        Q_EMIT scene()->contextMenuManager()->groupColorRequested(group, viewport()->mapToGlobal(corner));
        QCOMPARE(picker()->geometry().right() + 1, viewport()->width() - 10);
        QCOMPARE(picker()->geometry().bottom() + 1, viewport()->height() - 10);
    }

    void cancelChangesNothing()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello world"));
        selectText(note, 0, 5);
        auto *group = new GroupItem;
        scene()->addItem(group);
        const QString html = note->toHtml();
        const QColor pen = scene()->penColor();
        const QColor groupColor = group->color();
        const int commands = globalUndoStack()->count();

        // The four routes into the picker, run in turn. Each picks the colour 1,2,3 and then
        // cancels.
        const std::function<void()> openers[] = {
            [&] { QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("A")), Qt::LeftButton); },
            [&] { QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("Bg")), Qt::LeftButton); },
            [&] { Q_EMIT view()->drawingToolbar()->colorRequested(); },
            [&] { Q_EMIT scene()->contextMenuManager()->groupColorRequested(group, QCursor::pos()); },
        };
        for (const auto &open : openers) {
            open();
            QVERIFY(picker()->isVisible());
            picker()->setColor(QColor(1, 2, 3));
            QTest::mouseClick(pickerButton(picker(), QStringLiteral("Cancel")), Qt::LeftButton);
            QVERIFY(picker()->isHidden());
        }
        QCOMPARE(note->toHtml(), html);
        QCOMPARE(scene()->penColor(), pen);
        // The drawing toolbar's colour also still matches the pen.
        QCOMPARE(view()->drawingToolbar()->currentColor(), pen);
        QCOMPARE(group->color(), groupColor);
        QCOMPARE(globalUndoStack()->count(), commands);
    }

    void picksWhoseTargetIsGone()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello world"));
        QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("A")), Qt::LeftButton);
        const QString html = note->toHtml();
        // The note was left before Apply: the colour is dropped.
        m_window->hideTextToolbar();
        apply(Qt::green);
        QCOMPARE(note->toHtml(), html);

        // A group gone before Apply.
        auto *group = new GroupItem;
        scene()->addItem(group);
        Q_EMIT scene()->contextMenuManager()->groupColorRequested(group, QCursor::pos());
        const int commands = globalUndoStack()->count();
        // The group is deleted while its pick is open. Apply then pushes no command.
        delete group;
        apply(Qt::blue);
        QCOMPARE(globalUndoStack()->count(), commands);

        // No group at all opens nothing.
        picker()->hide();
        Q_EMIT scene()->contextMenuManager()->groupColorRequested(nullptr, QCursor::pos());
        QVERIFY(picker()->isHidden());

        // A note destroyed while edited leaves the toolbar's signals idle.
        NoteItem *other = editNote(QStringLiteral("short lived"));
        QCOMPARE(m_window->editedNote(), other);
        // Deleting the edited note clears the window's record of it.
        delete other;
        QCOMPARE(m_window->editedNote(), nullptr);
        // Each of these would format an edited note. With none, they must do nothing.
        toolbarButton(toolbar(), QStringLiteral("B"))->click();
        Q_EMIT toolbar()->fontSizeChanged(30);
        Q_EMIT toolbar()->fontSizePreview(30);
        Q_EMIT toolbar()->previewReset();
    }

    void formatsGoToTheSelectionOfTheMoment()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello world"));
        selectText(note, 0, 5);
        // Into the picker's field and back: the note saved "hello" on the way.
        picker()->move(600, 50);
        picker()->show();
        QTest::mouseClick(picker()->findChild<QLineEdit *>(), Qt::LeftButton);
        QVERIFY(note->isEditing());
        QVERIFY(note->savedCursor().hasSelection());
        view()->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(scene()->focusItem(), note);

        // A new selection made after focus came back: bold must go to "world", not to the saved
        // "hello".
        selectText(note, 6, 11);
        QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("B")), Qt::LeftButton);
        QCOMPARE(formatAt(note, 9).fontWeight(), 700);
        QVERIFY(formatAt(note, 3).fontWeight() != 700);
    }

    void pressesOnTheToolsStayOffTheBoard()
    {
        showWindow();
        NoteItem *note = editNote(QStringLiteral("hello world"));
        QTest::mouseClick(toolbarButton(toolbar(), QStringLiteral("A")), Qt::LeftButton);
        QVERIFY(picker()->isVisible());

        // The picker's margin, a label and the toolbar's margin.
        QTest::mouseClick(picker(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 250));
        QTest::mouseClick(picker(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QTest::mouseClick(toolbar(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QVERIFY(note->isEditing());
        QVERIFY(note->isSelected());
        QVERIFY(toolbar()->isVisible());
        QVERIFY(picker()->isVisible());

        // Keys the tools' fields leave alone do not reach the board's keys
        // either: Ctrl+L there would lock the note.
        auto *hex = picker()->findChild<QLineEdit *>();
        QTest::mouseClick(hex, Qt::LeftButton);
        QTest::keyClick(hex, Qt::Key_L, Qt::ControlModifier);
        QTest::mouseClick(toolbar()->sizeBox()->lineEdit(), Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), toolbar()->sizeBox());
        QTest::keyClick(toolbar()->sizeBox(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!note->isLocked());
        QVERIFY(note->isEditing());
    }
};

VESK_TEST_MAIN(TestNoteEditingRouting)
#include "tst_NoteEditingRouting.moc"
