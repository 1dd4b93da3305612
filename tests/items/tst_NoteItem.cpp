// SPDX-License-Identifier: MIT
#include "ItemDrop.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "items/GroupItem.h"
#include "items/NoteIntake.h"
#include "items/NoteItem.h"
#include "project/AddOperation.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

// Colours the tests compare with: Normal is the default text colour of a note that has text, Grey
// that of the "New Note" placeholder, and LinkBlue the foreground a pasted address gets.
const QColor Normal(220, 220, 220);
const QColor Grey(100, 100, 100);
const QColor LinkBlue(80, 160, 255);
// The two-character prefixes, a box and a space, that start a checklist line; with the newline
// before them, a new item adds 3 characters, which is where the expected carets in
// checkboxEnter_data come from.
const QString OpenBox = QStringLiteral("\u2610 ");
const QString TickedBox = QStringLiteral("\u2611 ");

// A shown, active window with a real view on a scene, next to widgets named
// like the formatting tools and one that is not.
struct Board
{
    // The widgets are made without a parent and handed to the layout, which reparents them to
    // host, so host owns and deletes them; only view, picker, toolbar and other sit in the layout,
    // while the two named fields are children of their containers.
    Board()
    {
        auto *layout = new QHBoxLayout(&host);
        view = new QGraphicsView(&scene);
        layout->addWidget(view);

        // The field inside picker gets the focus in the focus tests, so the named widget is the
        // field's parent, not the field itself.
        picker = new QWidget;
        picker->setObjectName(QStringLiteral("ModernColorPicker"));
        pickerField = new QLineEdit(picker);
        layout->addWidget(picker);

        toolbar = new QWidget;
        toolbar->setObjectName(QStringLiteral("TextFormatToolbar"));
        toolbarField = new QLineEdit(toolbar);
        layout->addWidget(toolbar);

        // This field carries a name of its own and no named parent, which is the case that must
        // end edit mode in focusToFormattingTools.
        other = new QLineEdit;
        other->setObjectName(QStringLiteral("searchField"));
        layout->addWidget(other);

        // The scene rect is fixed rather than left to grow with the items, so the view's area does
        // not change as notes are added.
        host.resize(900, 400);
        scene.setSceneRect(-500, -500, 1000, 1000);
    }

    // Returns false as soon as the window is not exposed or not made active, so callers QVERIFY
    // it; key events sent to the view only reach the scene's focus item when the view ends up
    // holding the focus.
    bool activate()
    {
        // The window must be shown and exposed before activateWindow can make it active.
        host.show();
        if (!QTest::qWaitForWindowExposed(&host))
            return false;
        host.activateWindow();
        if (!QTest::qWaitForWindowActive(&host))
            return false;
        // With the view focused, the scene passes keys on to whichever item has the scene focus,
        // which is how key() reaches an editing note.
        view->setFocus();
        return view->hasFocus();
    }

    // The scene takes ownership of the note and deletes it with itself; the note is returned so a
    // test can write board.add(new NoteItem(...)) in one line.
    NoteItem *add(NoteItem *note)
    {
        scene.addItem(note);
        return note;
    }

    // A key as the platform delivers it to the focused view.
    void key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString())
    {
        // Click sends a press and a release to the view. waitForPastes must then report true for
        // the scene; a false result marks the test failed, but QVERIFY here leaves only key(), so
        // the calling test goes on to its next line.
        QTest::sendKeyEvent(QTest::Click, view, key, text, mods);
        QVERIFY(waitForPastes(scene));
    }
    // Each character is sent as the key code of its upper-case form with the character itself as
    // text, so "x" goes out as Qt::Key_X with text "x"; this holds for letters, whose key codes
    // equal their upper-case character codes.
    void type(const QString &letters)
    {
        for (const QChar c : letters)
            key(Qt::Key(c.toUpper().unicode()), Qt::NoModifier, QString(c));
    }

    QWidget host;
    QGraphicsScene scene;
    QGraphicsView *view = nullptr;
    QWidget *picker = nullptr;
    QLineEdit *pickerField = nullptr;
    QWidget *toolbar = nullptr;
    QLineEdit *toolbarField = nullptr;
    QLineEdit *other = nullptr;
};

// Without an anchor the caret is collapsed at position; with one, the selection runs from anchor
// to position, so moveCaret(note, 5, 0) selects the first five characters with the caret after
// them. textCursor() hands back a copy, hence setTextCursor at the end.
void moveCaret(NoteItem *note, int position, int anchor = -1)
{
    QTextCursor cursor = note->textCursor();
    cursor.setPosition(anchor < 0 ? position : anchor);
    if (anchor >= 0)
        cursor.setPosition(position, QTextCursor::KeepAnchor);
    note->setTextCursor(cursor);
}

// Moves a copy of the note's cursor to the end of the document and hands it back, dropping any
// selection.
void caretToEnd(NoteItem *note)
{
    QTextCursor cursor = note->textCursor();
    cursor.movePosition(QTextCursor::End);
    note->setTextCursor(cursor);
}

// The character format of the character at index (0 = first character).
QTextCharFormat formatOf(const NoteItem *note, int index)
{
    // A cursor's charFormat is that of the character before its position, hence index + 1: index 0
    // reads position 1, the first character.
    QTextCursor cursor(note->document());
    cursor.setPosition(index + 1);
    return cursor.charFormat();
}

// The item position of the caret boundary before document position p, in
// the middle of its line.
QPointF pointAt(const NoteItem *note, int position)
{
    // The x comes from the line's cursorToX and the y from the middle of that line, both offset by
    // the block's rectangle in the document layout, which already includes the document margin (4
    // in cursorForPositionMatchesLayout), so the point lands in item coordinates.
    const QTextBlock block = note->document()->findBlock(position);
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    const QRectF blockRect = note->document()->documentLayout()->blockBoundingRect(block);
    return QPointF(blockRect.left() + line.cursorToX(inBlock), blockRect.top() + line.y() + line.height() / 2);
}

// The properties pasteWithLinks compares for each pasted piece: its text, whether it is an anchor,
// its target, its foreground colour and whether it has a single underline.
struct Fragment
{
    QString text;
    bool anchor = false;
    QString href;
    QColor color;
    bool underline = false;
};

// Every text fragment of the note from a document position on.
QList<Fragment> fragmentsFrom(const NoteItem *note, int from)
{
    // Walks every block in order and every fragment within it; block separators belong to no
    // fragment, so a paste on one line yields just its runs of equal format.
    QList<Fragment> result;
    for (QTextBlock block = note->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment ending at or before from is skipped; one that straddles from is kept
            // whole. In pasteWithLinks, from is 6 and the fragment "Note: " ends at 6, so the
            // first kept fragment is the first pasted piece.
            if (fragment.position() + fragment.length() <= from)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            result.append({ fragment.text(), format.isAnchor(), format.anchorHref(), format.foreground().color(),
                format.underlineStyle() == QTextCharFormat::SingleUnderline });
        }
    }
    return result;
}

// The image matches the area's size, so the scene is drawn at one pixel per scene unit; the black
// fill makes anything the scene paints stand out, and empty space reads back as black.
QImage render(QGraphicsScene &scene, const QRectF &area)
{
    QImage image(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    scene.render(&painter, QRectF(image.rect()), area);
    return image;
}

// The caller owns the returned event, which the tests wrap in unique_ptr. A release carries no
// held buttons; every other type holds the given button, as a drag or press does.
QGraphicsSceneMouseEvent *mouseEvent(
    QEvent::Type type, NoteItem *note, const QPointF &pos, Qt::MouseButton button, Qt::KeyboardModifiers mods)
{
    auto *event = new QGraphicsSceneMouseEvent(type);
    event->setPos(pos);
    // The scene position is mapped from the item position, so an item that checks either sees the
    // same point.
    event->setScenePos(note->mapToScene(pos));
    event->setScreenPos(QPoint(100, 100));
    event->setButton(button);
    event->setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::MouseButtons(button));
    event->setModifiers(mods);
    return event;
}

} // namespace

// Records the addresses handed to the desktop services.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// Tests that press keys build a Board and QVERIFY its activate(), since keys reach the note only
// through the focused view; the others send events to the note straight through its scene or call
// its methods directly.
class TestNoteItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // A format that would make the note taller than a note can be laid out
    // (size 1000 on 7,000 lines: the layout would never end) is not
    // applied, nor previewed: the note, its undo history and the board's
    // modified state stay as they were, and the board says why. A size the
    // note can take applies as before.
    void formatsPastTheNotesBoundsAreRefused()
    {
        CanvasScene scene;
        QStringList lines;
        for (int line = 0; line < 7000; ++line)
            lines << QStringLiteral("line %1").arg(line);
        // Seven thousand lines joined by newlines make one block per line.
        auto *note = new NoteItem(lines.join(QLatin1Char('\n')));
        scene.addItem(note);
        // One spy counts the board's notifications, the other the note's formatChanged signals;
        // together they tell a refused change (a notification, no signal) from an applied one (a
        // signal, no notification).
        QSignalSpy told(&scene, &CanvasScene::notificationRequested);
        QSignalSpy changed(note, &NoteItem::formatChanged);
        // Recorded so a refused size can be shown to have left no undo step.
        const int steps = note->document()->availableUndoSteps();
        const auto sizeAt = [note](int position) {
            QTextCursor cursor(note->document());
            cursor.setPosition(position);
            return cursor.charFormat().fontPointSize();
        };

        // In selection mode without a selection the size is meant for the whole note, which is the
        // case that would not lay out; the note refuses it, tells the board once and emits no
        // formatChanged.
        note->setFontSize(1000);
        QCOMPARE(told.count(), 1);
        QCOMPARE(changed.count(), 0);
        QVERIFY(sizeAt(5) != 1000.0);
        QCOMPARE(note->document()->availableUndoSteps(), steps);
        // A preview through mergeFormat is refused the same way and tells the board a second time.
        QTextCharFormat preview;
        preview.setFontPointSize(1000);
        note->mergeFormat(preview);
        QVERIFY(sizeAt(5) != 1000.0);
        QCOMPARE(told.count(), 2);

        // In edit mode, on a selection of every line.
        note->enterEditMode();
        // Selecting the whole document in edit mode asks for the same too-large size again, which
        // gives the third notification.
        QTextCursor all(note->document());
        all.select(QTextCursor::Document);
        note->setTextCursor(all);
        note->setFontSize(1000);
        QVERIFY(sizeAt(5) != 1000.0);
        QCOMPARE(told.count(), 3);

        // A size the note can take: the first lines.
        QTextCursor first(note->document());
        first.setPosition(200, QTextCursor::KeepAnchor);
        note->setTextCursor(first);
        note->setFontSize(72);
        QCOMPARE(sizeAt(5), 72.0);
        QCOMPARE(changed.count(), 1);
        // An applied size emits formatChanged once and sends no notification, so told stays at 3.
        QCOMPARE(told.count(), 3);
        // Undo and redo bring back only what was let in.
        note->document()->undo();
        QVERIFY(sizeAt(5) != 72.0);
        note->document()->redo();
        QCOMPARE(sizeAt(5), 72.0);
    }
    // Typing into a long paragraph keeps its shaped text from one layout to
    // the next (the caret and the paint shape it no more), for that
    // paragraph alone and only while it is typed into: the paragraph left
    // for another, or edit mode ended, lets go of it. What is typed and
    // where the caret stands are as without it.
    void aLongParagraphKeepsItsShapesWhileTypedInto()
    {
        QGraphicsScene scene;
        // 2000 repetitions of "word " give a 10,000-character paragraph; the note holds it, then
        // "short", then the same long paragraph again, as blocks 0, 1 and 2.
        const QString longLine = QStringLiteral("word ").repeated(2000);
        auto *note = new NoteItem(longLine + QStringLiteral("\nshort\n") + longLine);
        scene.addItem(note);
        note->enterEditMode();
        const auto blockAt = [note](int number) { return note->document()->findBlockByNumber(number); };
        // The key press goes to the note through the scene rather than through a view, with the
        // letter as its text, so the letter inserted is the one given whatever key code is sent.
        const auto typeAt = [&scene, note](int position, const QString &letter) {
            moveCaret(note, position);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, letter);
            scene.sendEvent(note, &press);
        };
        // Keeping the shapes is read from the block layout's cacheEnabled flag.
        const auto keeps = [&blockAt](int number) { return blockAt(number).layout()->cacheEnabled(); };

        typeAt(10, QStringLiteral("a"));
        QVERIFY(keeps(0));
        // The letter goes in at position 10, between the first ten characters and the rest, and
        // the caret ends after it at 11.
        QCOMPARE(blockAt(0).text(), longLine.left(10) + QLatin1Char('a') + longLine.mid(10));
        QCOMPARE(note->textCursor().position(), 11);
        // The caret stands where a layout of the same text from scratch
        // puts it.
        QTextDocument fresh;
        // A separate document with the same default font and the same text; asking for its size
        // forces it to lay out before its line is compared.
        fresh.setDefaultFont(note->document()->defaultFont());
        fresh.setPlainText(blockAt(0).text());
        fresh.documentLayout()->documentSize();
        const QTextLine line = blockAt(0).layout()->lineForTextPosition(11);
        QCOMPARE(line.cursorToX(11), fresh.begin().layout()->lineForTextPosition(11).cursorToX(11));

        // Another long paragraph: the first lets go.
        typeAt(blockAt(2).position() + 3, QStringLiteral("b"));
        QVERIFY(!keeps(0));
        QVERIFY(keeps(2));
        // A short one keeps nothing, and the long one lets go.
        typeAt(blockAt(1).position() + 2, QStringLiteral("c"));
        // "c" typed at position 2 of "short" gives "shcort".
        QCOMPARE(blockAt(1).text(), QStringLiteral("shcort"));
        QVERIFY(!keeps(0) && !keeps(1) && !keeps(2));
        // "d" typed at position 3 of block 2 lands before the "b" typed there earlier, which is
        // why the last check expects "db".
        typeAt(blockAt(2).position() + 3, QStringLiteral("d"));
        QVERIFY(keeps(2));
        QVERIFY(scene.items().contains(note));
        note->exitEditMode();
        // Leaving edit mode releases block 2's shapes.
        QVERIFY(!keeps(2));
        QCOMPARE(blockAt(2).text(), longLine.left(3) + QStringLiteral("db") + longLine.mid(3));
    }

    void construction()
    {
        // Braces rather than parentheses: NoteItem empty(QString()) would declare a function, not
        // construct a note.
        NoteItem empty { QString() };
        // 65539 is QGraphicsItem::UserType (65536) plus 3.
        QCOMPARE(empty.type(), 65539);
        // An empty string gives a placeholder note that shows "New Note" in Grey and starts
        // outside edit mode with no text interaction.
        QVERIFY(empty.isPlaceholder());
        QCOMPARE(empty.toPlainText(), QStringLiteral("New Note"));
        QCOMPARE(empty.defaultTextColor(), Grey);
        QVERIFY(!empty.isEditing());
        QCOMPARE(empty.textInteractionFlags(), Qt::NoTextInteraction);
        QVERIFY(empty.flags() & QGraphicsItem::ItemIsMovable);
        QVERIFY(empty.flags() & QGraphicsItem::ItemIsSelectable);
        QVERIFY(empty.flags() & QGraphicsItem::ItemSendsGeometryChanges);
        QCOMPARE(empty.document()->documentMargin(), 4.0);
        QCOMPARE(empty.font().family(), QStringLiteral("Segoe UI"));
        QCOMPARE(empty.font().pointSize(), 12);
        QCOMPARE(empty.flashIntensity(), 0.0f);

        // A note made with text is no placeholder and uses the Normal colour.
        NoteItem written(QStringLiteral("Groceries"));
        QVERIFY(!written.isPlaceholder());
        QCOMPARE(written.toPlainText(), QStringLiteral("Groceries"));
        QCOMPARE(written.defaultTextColor(), Normal);
    }

    void editModeSwitches()
    {
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QStringLiteral("Hello")));
        QSignalSpy entered(note, &NoteItem::editModeEntered);
        QSignalSpy exited(note, &NoteItem::editModeExited);

        // Entering twice emits editModeEntered once, with the note as its argument; edit mode
        // selects and focuses the note, stops it being movable and turns on editor interaction.
        note->enterEditMode();
        note->enterEditMode();
        QCOMPARE(entered.count(), 1);
        QCOMPARE(entered.first().first().value<NoteItem *>(), note);
        QVERIFY(note->isEditing());
        QVERIFY(note->isSelected());
        QVERIFY(note->hasFocus());
        QVERIFY(!(note->flags() & QGraphicsItem::ItemIsMovable));
        QCOMPARE(note->textInteractionFlags(), Qt::TextEditorInteraction);

        // A selection is made before Escape so the test can check that leaving edit mode clears
        // it.
        moveCaret(note, 5, 0);
        // Escape leaves edit mode through the view: the note loses focus and its selection and
        // becomes movable again, and a second exitEditMode emits nothing more.
        board.key(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
        QCOMPARE(exited.count(), 1);
        QVERIFY(!note->isEditing());
        QVERIFY(!note->hasFocus());
        QVERIFY(!note->textCursor().hasSelection());
        QVERIFY(note->flags() & QGraphicsItem::ItemIsMovable);
        QCOMPARE(note->textInteractionFlags(), Qt::NoTextInteraction);
        note->exitEditMode();
        QCOMPARE(exited.count(), 1);

        // Outside any scene there is nothing to leave edit mode for.
        NoteItem loose(QStringLiteral("x"));
        loose.enterEditMode();
        loose.exitEditMode();
        QVERIFY(loose.isEditing());
    }

    void placeholderClearing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QString>("after");

        // The data columns hold ints, so modifiers are stored as int and turned back into
        // KeyboardModifiers when the key is sent.
        const int none = int(Qt::NoModifier);
        const int ctrl = int(Qt::ControlModifier);
        // Escape, arrows and a lone Shift leave the placeholder in place; a letter replaces it,
        // Return leaves one newline and Backspace leaves an empty note.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << none << QStringLiteral("\x1b") << QString() << false
                                << QStringLiteral("New Note");
        QTest::newRow("left arrow") << int(Qt::Key_Left) << none << QString() << QString() << false
                                    << QStringLiteral("New Note");
        QTest::newRow("down arrow") << int(Qt::Key_Down) << none << QString() << QString() << false
                                    << QStringLiteral("New Note");
        QTest::newRow("Shift alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << QString() << QString() << false
                                     << QStringLiteral("New Note");
        QTest::newRow("letter") << int(Qt::Key_A) << none << QStringLiteral("a") << QString() << true
                                << QStringLiteral("a");
        QTest::newRow("Return") << int(Qt::Key_Return) << none << QStringLiteral("\r") << QString() << true
                                << QStringLiteral("\n");
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << QStringLiteral("\b") << QString() << true
                                   << QString();
        // Ctrl+V with words on the clipboard replaces the placeholder with the pasted text.
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << QStringLiteral("\x16") << QStringLiteral("pasted words")
                                << true << QStringLiteral("pasted words");
        // Shift+Insert carries no text: only the paste check clears.
        QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << QString()
                                      << QStringLiteral("pasted words") << true << QStringLiteral("pasted words");
        // Ctrl+Shift+V pastes before the placeholder step would run.
        QTest::newRow("Ctrl+Shift+V") << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                      << QStringLiteral("\x16") << QStringLiteral("see https://a.io now") << true
                                      << QStringLiteral("see https://a.io now");
        // With an empty clipboard and no key text, Ctrl+V has nothing to insert and the
        // placeholder stays.
        QTest::newRow("Ctrl+V, empty clipboard")
            << int(Qt::Key_V) << ctrl << QString() << QString() << false << QStringLiteral("New Note");
    }

    void placeholderClearing()
    {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(QString, text);
        QFETCH(QString, clipboard);
        QFETCH(bool, cleared);
        QFETCH(QString, after);

        // The clipboard is set before anything else so the paste rows find their text when the key
        // arrives.
        QGuiApplication::clipboard()->setText(clipboard);
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QString()));
        note->enterEditMode();
        // Edit mode on a placeholder puts the caret at 0.
        QCOMPARE(note->textCursor().position(), 0);

        board.key(Qt::Key(key), Qt::KeyboardModifiers(mods), text);
        QCOMPARE(note->isPlaceholder(), !cleared);
        QCOMPARE(note->toPlainText(), after);
        // A kept placeholder stays Grey and there is nothing more to type after.
        if (!cleared) {
            QCOMPARE(note->defaultTextColor(), Grey);
            return;
        }
        QCOMPARE(note->defaultTextColor(), Normal);

        // The next key adds to what the first one left, in the normal colour.
        caretToEnd(note);
        board.type(QStringLiteral("x"));
        QCOMPARE(note->toPlainText(), after + QStringLiteral("x"));
        // The typed letter carries either no foreground of its own or the Normal colour, so none
        // of the placeholder's Grey is left on it.
        const QTextCharFormat typed = formatOf(note, note->toPlainText().size() - 1);
        QVERIFY(!typed.hasProperty(QTextFormat::ForegroundBrush) || typed.foreground().color() == Normal);
        for (int i = 0; i < after.size(); ++i) {
            const QTextCharFormat format = formatOf(note, i);
            // Anchors are skipped because the Ctrl+Shift+V row pastes an address, which is
            // coloured LinkBlue as a link.
            if (format.hasProperty(QTextFormat::ForegroundBrush) && !format.isAnchor())
                QCOMPARE(format.foreground().color(), Normal);
        }
    }

    void placeholderReplacedByOtherInput_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("input method") << QStringLiteral("im");
        QTest::newRow("drop") << QStringLiteral("drop");
    }

    void placeholderReplacedByOtherInput()
    {
        QFETCH(QString, how);
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QString()));
        note->enterEditMode();

        // A committed input-method string stands in for typed text; the note then holds exactly
        // that string.
        if (how == QLatin1String("im")) {
            QInputMethodEvent event(QString(), {});
            event.setCommitString(QStringLiteral("\u00e9t\u00e9"));
            board.scene.sendEvent(note, &event);
            QCOMPARE(note->toPlainText(), QStringLiteral("\u00e9t\u00e9"));
        } else {
            auto *data = new QMimeData;
            data->setText(QStringLiteral("dropped"));
            // The drop point is inside "New Note", yet the result is just "dropped": the
            // placeholder is replaced as a whole, not split at the drop. The drop data is deleted
            // here after dropOnItem returns.
            dropOnItem(board.scene, note, data, pointAt(note, 4));
            delete data;
            QCOMPARE(note->toPlainText(), QStringLiteral("dropped"));
        }
        // Either way the note is no longer a placeholder, and the next typed letter is simply
        // appended.
        QVERIFY(!note->isPlaceholder());
        caretToEnd(note);
        const QString before = note->toPlainText();
        board.type(QStringLiteral("x"));
        QCOMPARE(note->toPlainText(), before + QStringLiteral("x"));
    }

    void placeholderClearingIsNoUndoStep()
    {
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QString()));
        note->enterEditMode();
        board.type(QStringLiteral("ab"));
        QCOMPARE(note->toPlainText(), QStringLiteral("ab"));
        // Four undos for two typed letters: even with steps to spare, undo ends at an empty note
        // and does not bring back "New Note".
        for (int i = 0; i < 4; ++i)
            board.key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
        QCOMPARE(note->toPlainText(), QString());
    }

    void checkboxEnter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCaret");

        // OpenBox plus "buy milk" is 10 characters; Enter at its end gives the line, a newline and
        // a new box, with the caret at 10 + 1 + 2 = 13.
        const QString item = OpenBox + QStringLiteral("buy milk");
        QTest::newRow("open item") << item << int(item.size()) << item + QStringLiteral("\n") + OpenBox
                                   << int(item.size() + 3);
        // With the caret at 5, inside "buy milk", the line is not split: the new item still starts
        // after the whole line.
        QTest::newRow("caret inside the item")
            << item << 5 << item + QStringLiteral("\n") + OpenBox << int(item.size() + 3);
        const QString done = TickedBox + QStringLiteral("done");
        QTest::newRow("ticked item") << done << int(done.size()) << done + QStringLiteral("\n") + OpenBox
                                     << int(done.size() + 3);
        const QString two = OpenBox + QStringLiteral("a\n") + OpenBox + QStringLiteral("b");
        QTest::newRow("second line") << two << int(two.size()) << two + QStringLiteral("\n") + OpenBox
                                     << int(two.size() + 3);
        // Enter on a line holding only a box removes the box and ends the list, leaving an empty
        // note with the caret at 0.
        QTest::newRow("empty item ends the list") << OpenBox << 2 << QString() << 0;
        // An item of spaces counts as empty: the box goes, the three spaces stay and the caret
        // goes to 0.
        QTest::newRow("item of spaces ends the list")
            << OpenBox + QStringLiteral("   ") << 5 << QStringLiteral("   ") << 0;
        const QString ended = OpenBox + QStringLiteral("a\n") + OpenBox;
        // The text is 6 characters (box, "a", newline, box); Enter removes the last box and leaves
        // the caret at 6 - 2 = 4, the end of the remaining text.
        QTest::newRow("empty last item") << ended << int(ended.size()) << OpenBox + QStringLiteral("a\n")
                                         << int(ended.size() - 2);
        // A line without a box gets an ordinary newline, caret 5 + 1 = 6.
        QTest::newRow("plain line") << QStringLiteral("hello") << 5 << QStringLiteral("hello\n") << 6;
    }

    void checkboxEnter()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QFETCH(int, expectedCaret);

        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(text));
        note->enterEditMode();
        moveCaret(note, caret);
        board.key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCOMPARE(note->toPlainText(), expected);
        QCOMPARE(note->textCursor().position(), expectedCaret);
    }

    void toggleCheckboxCycles()
    {
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QStringLiteral("first\ntask")));
        note->enterEditMode();
        // Position 8 lies in "task", the second line, which starts at 6; toggling works on the
        // caret's line.
        moveCaret(note, 8);

        // Each toggle steps the line from no box to an open box, then a ticked box, then no box
        // again.
        note->toggleCheckbox();
        QCOMPARE(note->toPlainText(), QStringLiteral("first\n") + OpenBox + QStringLiteral("task"));
        note->toggleCheckbox();
        QCOMPARE(note->toPlainText(), QStringLiteral("first\n") + TickedBox + QStringLiteral("task"));
        note->toggleCheckbox();
        QCOMPARE(note->toPlainText(), QStringLiteral("first\ntask"));

        // A box added to a placeholder starts the real text.
        NoteItem *fresh = board.add(new NoteItem(QString()));
        fresh->enterEditMode();
        // A box added to a placeholder replaces the placeholder text, so the note holds just the
        // box and typing follows it.
        fresh->toggleCheckbox();
        QVERIFY(!fresh->isPlaceholder());
        QCOMPARE(fresh->toPlainText(), OpenBox);
        caretToEnd(fresh);
        board.type(QStringLiteral("go"));
        QCOMPARE(fresh->toPlainText(), OpenBox + QStringLiteral("go"));
    }

    void pasteWithLinks_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QList<bool>>("links");

        QTest::newRow("word, address, word")
            << QStringLiteral("see https://example.com/a?b=1 now")
            << QStringList { QStringLiteral("see "), QStringLiteral("https://example.com/a?b=1"),
                   QStringLiteral(" now") }
            << QList<bool> { false, true, false };
        QTest::newRow("no address") << QStringLiteral("just some words")
                                    << QStringList { QStringLiteral("just some words") } << QList<bool> { false };
        QTest::newRow("two addresses, nothing around")
            << QStringLiteral("http://a.io and https://b.org/x")
            << QStringList { QStringLiteral("http://a.io"), QStringLiteral(" and "), QStringLiteral("https://b.org/x") }
            << QList<bool> { true, false, true };
        // The final dot is kept out of the address, so it ends up plain text.
        QTest::newRow("sentence dot after the address")
            << QStringLiteral("visit https://example.com.")
            << QStringList { QStringLiteral("visit "), QStringLiteral("https://example.com"), QStringLiteral(".") }
            << QList<bool> { false, true, false };
    }

    void pasteWithLinks()
    {
        QFETCH(QString, clip);
        QFETCH(QStringList, pieces);
        QFETCH(QList<bool>, links);

        QGuiApplication::clipboard()->setText(clip);
        Board board;
        QVERIFY(board.activate());
        const QString start = QStringLiteral("Note: ");
        NoteItem *note = board.add(new NoteItem(start));
        note->enterEditMode();
        caretToEnd(note);

        // Ctrl+Shift+V is the paste that turns addresses into links; the caret ends after all
        // pasted text.
        board.key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x16"));
        QCOMPARE(note->toPlainText(), start + clip);
        QCOMPARE(note->textCursor().position(), int((start + clip).size()));

        // Fragments from position 6 on are the pasted pieces alone; each link fragment's target is
        // its own text, coloured LinkBlue and underlined, and every other piece is plain in
        // Normal.
        const QList<Fragment> fragments = fragmentsFrom(note, int(start.size()));
        QCOMPARE(fragments.size(), pieces.size());
        for (int i = 0; i < pieces.size(); ++i) {
            const Fragment &fragment = fragments.at(i);
            QCOMPARE(fragment.text, pieces.at(i));
            QCOMPARE(fragment.anchor, links.at(i));
            QCOMPARE(fragment.href, links.at(i) ? pieces.at(i) : QString());
            QCOMPARE(fragment.color, links.at(i) ? LinkBlue : Normal);
            QCOMPARE(fragment.underline, links.at(i));
        }

        // The whole paste is one undo step.
        board.key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
        QCOMPARE(note->toPlainText(), start);
    }

    void pasteReplacesSelectionAndLeavesLinkFormat()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("https://x.org"));
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QStringLiteral("one two three")));
        note->enterEditMode();
        // The selection covers "two" (positions 4 to 7), which the paste replaces.
        moveCaret(note, 7, 4);
        const auto paste
            = [&board]() { board.key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x16")); };
        paste();
        QCOMPARE(note->toPlainText(), QStringLiteral("one https://x.org three"));

        // Words pasted right after a link are plain text again.
        moveCaret(note, 17);
        QGuiApplication::clipboard()->setText(QStringLiteral(" more"));
        paste();
        const QTextCharFormat format = formatOf(note, 19);
        QVERIFY(!format.isAnchor());
        QCOMPARE(format.foreground().color(), Normal);
        QCOMPARE(format.underlineStyle(), QTextCharFormat::NoUnderline);
    }

    void cursorForPositionMatchesLayout()
    {
        NoteItem note(QStringLiteral("wide text\nsecond line"));
        // The document lays its text out inside the margin already.
        QCOMPARE(
            note.document()->documentLayout()->blockBoundingRect(note.document()->begin()).topLeft(), QPointF(4, 4));
        // characterCount includes the final paragraph separator, hence the minus one; each caret
        // boundary taken from the layout must map back to its own position.
        for (int p = 0; p < note.document()->characterCount() - 1; ++p)
            QCOMPARE(note.cursorForPosition(pointAt(&note, p)).position(), p);
    }

    void linkAt_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected");

        // The address is 21 characters, so it fills positions 3 to 23 and position 24 is the
        // boundary after its last character.
        const QString address = QStringLiteral("https://example.com/x");
        // "go " + address + " here\n" + "and http://b.io"
        QTest::newRow("before the address") << 2 << QString();
        QTest::newRow("first character") << 3 << address;
        QTest::newRow("middle") << 12 << address;
        // The boundary right after the last character still counts as the link; one further, after
        // the space, does not.
        QTest::newRow("after the last character") << int(3 + address.size()) << address;
        QTest::newRow("one further") << int(4 + address.size()) << QString();
        // The first block is "go " (3), the address (21) and " here" (5), and the newline after
        // it, so the second block starts at 30.
        const int second = int(3 + address.size() + 6);
        // 33 is the boundary after "and", before the space; the address starts at 34 and its 11
        // characters end at 45, the end of the text.
        QTest::newRow("second line, before") << second + 3 << QString();
        QTest::newRow("second line, start") << second + 4 << QStringLiteral("http://b.io");
        QTest::newRow("second line, end of text") << second + 15 << QStringLiteral("http://b.io");
    }

    void linkAt()
    {
        QFETCH(int, position);
        QFETCH(QString, expected);
        NoteItem note(QStringLiteral("go https://example.com/x here\nand http://b.io"));
        QCOMPARE(note.linkAt(pointAt(&note, position)), expected);
    }

    void ctrlClickOpensLink_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("mods");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("opened");

        QTest::newRow("edit mode, Ctrl, on the address") << true << int(Qt::ControlModifier) << 6 << true;
        QTest::newRow("edit mode, Ctrl, after the address") << true << int(Qt::ControlModifier) << 16 << true;
        QTest::newRow("edit mode, no Ctrl") << true << int(Qt::NoModifier) << 6 << false;
        QTest::newRow("edit mode, Ctrl, plain word") << true << int(Qt::ControlModifier) << 1 << false;
        QTest::newRow("selection mode, Ctrl") << false << int(Qt::ControlModifier) << 6 << false;
    }

    void ctrlClickOpensLink()
    {
        QFETCH(bool, editing);
        QFETCH(int, mods);
        QFETCH(int, position);
        QFETCH(bool, opened);

        UrlCatcher catcher;
        // https addresses go to the catcher instead of the system; the handler is removed after
        // the click so later tests are not affected.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("go https://a.io/ now"));
        scene.addItem(note);
        if (editing)
            note->enterEditMode();

        const QPointF at = pointAt(note, position);
        std::unique_ptr<QGraphicsSceneMouseEvent> press(
            mouseEvent(QEvent::GraphicsSceneMousePress, note, at, Qt::LeftButton, Qt::KeyboardModifiers(mods)));
        scene.sendEvent(note, press.get());
        std::unique_ptr<QGraphicsSceneMouseEvent> release(
            mouseEvent(QEvent::GraphicsSceneMouseRelease, note, at, Qt::LeftButton, Qt::KeyboardModifiers(mods)));
        scene.sendEvent(note, release.get());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        // Only a Ctrl-click on a link in edit mode opens its address; in every other edit-mode row
        // the click places the caret where it landed.
        QCOMPARE(catcher.opened, opened ? QList<QUrl> { QUrl(QStringLiteral("https://a.io/")) } : QList<QUrl>());
        if (editing && !opened)
            QCOMPARE(note->textCursor().position(), position);
    }

    void linkHover_data()
    {
        QTest::addColumn<bool>("drag");
        QTest::newRow("hover") << false;
        QTest::newRow("move with the button held") << true;
    }

    void linkHover()
    {
        QFETCH(bool, drag);
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QStringLiteral("go https://a.io/ now")));
        note->enterEditMode();

        // The pointer either hovers without buttons or moves with the left button held, and either
        // way must give the same cursor and tooltip over the link.
        const auto moveTo = [&](int position) {
            const QPointF at = pointAt(note, position);
            if (drag) {
                std::unique_ptr<QGraphicsSceneMouseEvent> move(
                    mouseEvent(QEvent::GraphicsSceneMouseMove, note, at, Qt::LeftButton, Qt::NoModifier));
                board.scene.sendEvent(note, move.get());
            } else {
                QGraphicsSceneHoverEvent hover(QEvent::GraphicsSceneHoverMove);
                hover.setPos(at);
                hover.setScenePos(note->mapToScene(at));
                hover.setScreenPos(board.view->mapToGlobal(QPoint(50, 50)));
                board.scene.sendEvent(note, &hover);
            }
        };

        // Over the address the pointer becomes a hand and the tooltip names the address; QTRY
        // waits because the tooltip shows through the event loop.
        moveTo(8);
        QCOMPARE(note->cursor().shape(), Qt::PointingHandCursor);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Ctrl + Click to open https://a.io/"));
        // Over plain text the pointer is the I-beam and the tooltip goes away.
        moveTo(1);
        QCOMPARE(note->cursor().shape(), Qt::IBeamCursor);
        QTRY_VERIFY(!QToolTip::isVisible());

        // Leaving edit mode unsets the note's own cursor.
        note->exitEditMode();
        QVERIFY(!note->hasCursor());
    }

    void doubleClickEntersEditModeAtTheClick()
    {
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("double click"));
        scene.addItem(note);
        // A left double-click is accepted, enters edit mode and puts the caret at the clicked
        // position 7.
        std::unique_ptr<QGraphicsSceneMouseEvent> click(
            mouseEvent(QEvent::GraphicsSceneMouseDoubleClick, note, pointAt(note, 7), Qt::LeftButton, {}));
        scene.sendEvent(note, click.get());
        QVERIFY(click->isAccepted());
        QVERIFY(note->isEditing());
        QCOMPARE(note->textCursor().position(), 7);

        auto *other = new NoteItem(QStringLiteral("right"));
        scene.addItem(other);
        // A right-button double-click does not enter edit mode.
        std::unique_ptr<QGraphicsSceneMouseEvent> right(
            mouseEvent(QEvent::GraphicsSceneMouseDoubleClick, other, pointAt(other, 2), Qt::RightButton, {}));
        scene.sendEvent(other, right.get());
        QVERIFY(!other->isEditing());
    }

    void formatSetters()
    {
        struct Case
        {
            const char *name;
            std::function<void(NoteItem *)> apply;
            std::function<bool(const QTextCharFormat &)> check;
        };
        // Each case pairs a setter with a check of the format it should leave; a fresh note per
        // case keeps earlier cases from showing through.
        const Case cases[] = {
            { "family", [](NoteItem *n) { n->setFontFamily(QFont(QStringLiteral("DejaVu Sans"))); },
                [](const QTextCharFormat &f) {
                    return f.fontFamilies().toStringList() == QStringList { QStringLiteral("DejaVu Sans") };
                } },
            { "size", [](NoteItem *n) { n->setFontSize(20); },
                [](const QTextCharFormat &f) { return f.fontPointSize() == 20.0; } },
            { "bold", [](NoteItem *n) { n->setBold(true); },
                [](const QTextCharFormat &f) { return f.fontWeight() == 700; } },
            { "not bold", [](NoteItem *n) { n->setBold(false); },
                [](const QTextCharFormat &f) { return f.fontWeight() == 400; } },
            { "italic", [](NoteItem *n) { n->setItalic(true); },
                [](const QTextCharFormat &f) { return f.fontItalic(); } },
            { "underline", [](NoteItem *n) { n->setUnderline(true); },
                [](const QTextCharFormat &f) { return f.underlineStyle() == QTextCharFormat::SingleUnderline; } },
            { "no underline", [](NoteItem *n) { n->setUnderline(false); },
                [](const QTextCharFormat &f) {
                    // "No underline" must be set as a property, not just be absent, so that it
                    // overrides an underline.
                    return f.hasProperty(QTextFormat::TextUnderlineStyle)
                        && f.underlineStyle() == QTextCharFormat::NoUnderline;
                } },
            { "strike", [](NoteItem *n) { n->setStrikeOut(true); },
                [](const QTextCharFormat &f) { return f.fontStrikeOut(); } },
            { "text colour", [](NoteItem *n) { n->setTextColor(QColor(10, 200, 30)); },
                [](const QTextCharFormat &f) { return f.foreground().color() == QColor(10, 200, 30); } },
            { "highlight", [](NoteItem *n) { n->setHighlightColor(QColor(250, 240, 0)); },
                [](const QTextCharFormat &f) { return f.background().color() == QColor(250, 240, 0); } },
        };
        // The note is in no scene and in selection mode, so with no selection each setter formats
        // the whole note and emits formatChanged once.
        for (const Case &c : cases) {
            NoteItem note(QStringLiteral("first\nlast"));
            QSignalSpy changed(&note, &NoteItem::formatChanged);
            c.apply(&note);
            QVERIFY2(changed.count() == 1, c.name);
            // In selection mode without a selection the whole note changes.
            QVERIFY2(c.check(formatOf(&note, 0)), c.name);
            // Index 9 is the last "t" of "last" (the newline is at 5), so the change reaches past
            // the line break to the end.
            QVERIFY2(c.check(formatOf(&note, 9)), c.name);
        }
    }

    void highlightColorAndFontSizeScale()
    {
        NoteItem note(QStringLiteral("mark me"));
        // With no background set anywhere the highlight reads as opaque black.
        QCOMPARE(note.highlightColor(), QColor(0, 0, 0, 255));
        note.setHighlightColor(QColor(255, 200, 0));
        QCOMPARE(note.highlightColor(), QColor(255, 200, 0));
        // A first line's own character format (stored HTML, an emptied first
        // line) comes first.
        QTextCursor first(note.document());
        QTextCharFormat block;
        block.setBackground(QColor(0, 0, 255));
        first.mergeBlockCharFormat(block);
        QCOMPARE(note.highlightColor(), QColor(0, 0, 255));

        note.setScale(3.0);
        note.setFontSize(18);
        // Setting a font size brings the scale back to 1.0 from the 3.0 set just before, while the
        // text takes the 18 points.
        QCOMPARE(note.scale(), 1.0);
        QCOMPARE(formatOf(&note, 3).fontPointSize(), 18.0);
    }

    void applyFormatModes()
    {
        Board board;
        QVERIFY(board.activate());

        // Selection mode: the whole note.
        NoteItem *whole = board.add(new NoteItem(QStringLiteral("abc")));
        // ignoreMessage keeps the listed debug lines out of the output, and the test fails if any
        // of them is not printed.
        QTest::ignoreMessage(QtDebugMsg,
            "NoteItem: applying format. locked selection: false current selection: false isEditMode: false");
        QTest::ignoreMessage(QtDebugMsg, "NoteItem: No selection in selection mode, applying to whole note");
        whole->setBold(true);
        QCOMPARE(formatOf(whole, 0).fontWeight(), 700);
        QCOMPARE(formatOf(whole, 2).fontWeight(), 700);
        // Formatting the whole note leaves no selection behind.
        QVERIFY(!whole->textCursor().hasSelection());

        // Edit mode without a selection: only what is typed next.
        NoteItem *next = board.add(new NoteItem(QStringLiteral("abc")));
        next->enterEditMode();
        caretToEnd(next);
        QTest::ignoreMessage(QtDebugMsg, "NoteItem: No selection in edit mode, applying to future inputs");
        next->setBold(true);
        // The existing "c" stays at weight 400 while the cursor's format is bold, so only the "d"
        // typed next is bold.
        QCOMPARE(formatOf(next, 2).fontWeight(), 400);
        QCOMPARE(next->currentCharFormat().fontWeight(), 700);
        board.type(QStringLiteral("d"));
        QCOMPARE(next->toPlainText(), QStringLiteral("abcd"));
        QCOMPARE(formatOf(next, 0).fontWeight(), 400);
        QCOMPARE(formatOf(next, 3).fontWeight(), 700);
        next->exitEditMode();

        // Edit mode with a selection: only the selection, which stays selected.
        NoteItem *selected = board.add(new NoteItem(QStringLiteral("abc")));
        selected->enterEditMode();
        moveCaret(selected, 2, 1);
        QTest::ignoreMessage(
            QtDebugMsg, "NoteItem: applying format. locked selection: false current selection: true isEditMode: true");
        QTest::ignoreMessage(QtDebugMsg, "NoteItem: Applying to selection");
        // Only the selected character at index 1 turns italic, and the selection from 1 to 2 is
        // still in place afterwards.
        selected->setItalic(true);
        QVERIFY(!formatOf(selected, 0).fontItalic());
        QVERIFY(formatOf(selected, 1).fontItalic());
        QVERIFY(!formatOf(selected, 2).fontItalic());
        QCOMPARE(selected->textCursor().selectionStart(), 1);
        QCOMPARE(selected->textCursor().selectionEnd(), 2);
    }

    void mergeFormat()
    {
        NoteItem note(QStringLiteral("abcd"));
        QSignalSpy changed(&note, &NoteItem::formatChanged);
        QTextCharFormat italic;
        italic.setFontItalic(true);
        // With no selection the merged format reaches every character, as the setters do in
        // selection mode.
        note.mergeFormat(italic);
        QVERIFY(formatOf(&note, 0).fontItalic());
        QVERIFY(formatOf(&note, 3).fontItalic());

        moveCaret(&note, 3, 1);
        QTextCharFormat bold;
        bold.setFontWeight(700);
        // With characters 1 and 2 selected only they turn bold; the selection stays, and neither
        // merge emits formatChanged.
        note.mergeFormat(bold);
        QCOMPARE(formatOf(&note, 0).fontWeight(), 400);
        QCOMPARE(formatOf(&note, 1).fontWeight(), 700);
        QCOMPARE(formatOf(&note, 3).fontWeight(), 400);
        QCOMPARE(note.textCursor().selectionStart(), 1);
        QCOMPARE(note.textCursor().selectionEnd(), 3);
        QCOMPARE(changed.count(), 0);
    }

    void focusToFormattingTools_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("field inside ModernColorPicker") << QStringLiteral("picker") << true;
        QTest::newRow("field inside TextFormatToolbar") << QStringLiteral("toolbar") << true;
        QTest::newRow("popup with a field") << QStringLiteral("popup") << true;
        QTest::newRow("menu") << QStringLiteral("menu") << true;
        QTest::newRow("unrelated field") << QStringLiteral("other") << false;
    }

    void focusToFormattingTools()
    {
        QFETCH(QString, target);
        QFETCH(bool, keeps);

        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QStringLiteral("Hello world")));
        QSignalSpy exited(note, &NoteItem::editModeExited);
        note->enterEditMode();
        QVERIFY(note->hasFocus());
        moveCaret(note, 5, 0);

        // A popup window whose field takes the focus, and a menu; both are shown only for their
        // own rows.
        QWidget popup(nullptr, Qt::Popup);
        auto *popupField = new QLineEdit(&popup);
        popupField->setFocus();
        QMenu menu;
        menu.addAction(QStringLiteral("Pick"));
        if (target == QLatin1String("picker")) {
            board.pickerField->setFocus();
        } else if (target == QLatin1String("toolbar")) {
            board.toolbarField->setFocus();
        } else if (target == QLatin1String("popup")) {
            popup.show();
            // QTRY waits for the popup to become the active popup, which happens through the event
            // loop.
            QTRY_VERIFY(QApplication::activePopupWidget() == &popup);
        } else if (target == QLatin1String("menu")) {
            menu.popup(board.host.mapToGlobal(QPoint(20, 20)));
            QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
        } else {
            board.other->setFocus();
        }
        // The note loses focus in every row; only focus moving to the unrelated field ends edit
        // mode.
        QVERIFY(!note->hasFocus());
        QCOMPARE(note->isEditing(), keeps);
        if (!keeps) {
            // Leaving edit mode emits editModeExited once and keeps no saved cursor.
            QCOMPARE(exited.count(), 1);
            QVERIFY(note->savedCursor().isNull());
            return;
        }
        // The note keeps the selection it had (0 to 5) as its saved cursor while a tool has the
        // focus.
        QCOMPARE(note->savedCursor().selectionStart(), 0);
        QCOMPARE(note->savedCursor().selectionEnd(), 5);

        // The colour goes to the selection the note had when the tool took
        // the focus, even after the live cursor moved.
        moveCaret(note, 11, 6);
        note->setTextColor(QColor(255, 0, 0));
        // Only characters 0 to 4, the saved selection, turn red; 6 to 10, the live selection, stay
        // as they were, and the saved cursor still ends at 5.
        for (int i = 0; i < 11; ++i)
            QCOMPARE(formatOf(note, i).foreground().color() == QColor(255, 0, 0), i < 5);
        QCOMPARE(note->savedCursor().selectionEnd(), 5);

        // The popups are closed before edit mode ends, which also drops the saved cursor.
        popup.hide();
        menu.hide();
        note->exitEditMode();
        QVERIFY(note->savedCursor().isNull());
    }

    void focusBackFromTheToolsFormatsTheLiveSelection()
    {
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QStringLiteral("Hello world")));
        note->enterEditMode();
        moveCaret(note, 5, 0);
        board.pickerField->setFocus();
        QCOMPARE(note->savedCursor().selectionEnd(), 5);

        // Back in the note, the user selects other text: that is what the
        // next format is for, not what was selected on the way out.
        board.view->setFocus();
        QTRY_VERIFY(note->hasFocus());
        QVERIFY(note->isEditing());
        QVERIFY(note->savedCursor().isNull());
        moveCaret(note, 11, 6);
        note->setBold(true);
        // Only the live selection, characters 6 to 10, turns bold.
        for (int i = 0; i < 11; ++i)
            QCOMPARE(formatOf(note, i).fontWeight() == 700, i >= 6);
    }

    void savedCursorOfAReplacedDocumentIsDropped()
    {
        Board board;
        QVERIFY(board.activate());
        NoteItem *note = board.add(new NoteItem(QStringLiteral("x")));
        // A document the note does not own outlives its replacement.
        QTextDocument kept(QStringLiteral("Hello world"));
        // The note is given a document it does not own, which it edits and whose selection it
        // saves when the picker takes the focus.
        note->setDocument(&kept);
        note->enterEditMode();
        moveCaret(note, 5, 0);
        board.pickerField->setFocus();
        QCOMPARE(note->savedCursor().document(), &kept);

        auto *replacement = new QTextDocument(QStringLiteral("other text"), note);
        // The replacement is parented to the note; after the switch, the next format finds the
        // saved cursor pointing at the old document and drops it.
        note->setDocument(replacement);
        note->setBold(true);
        QVERIFY(note->savedCursor().isNull());
        QTextCursor keptText(&kept);
        keptText.setPosition(2);
        // Position 2 reads character 1 of the kept document, which stays at weight 400: the bold
        // went nowhere near the old text.
        QCOMPARE(keptText.charFormat().fontWeight(), 400);
    }

    void scaleLimits_data()
    {
        QTest::addColumn<qreal>("requested");
        QTest::addColumn<qreal>("expected");
        // Scales are kept between 0.0001 and 1e9: zero, negative and tiny values rise to the
        // floor, huge and infinite ones fall to the ceiling.
        QTest::newRow("zero") << 0.0 << 0.0001;
        QTest::newRow("negative") << -3.0 << 0.0001;
        QTest::newRow("tiny") << 1e-7 << 0.0001;
        QTest::newRow("ordinary") << 2.5 << 2.5;
        QTest::newRow("huge") << 1e12 << 1e9;
        QTest::newRow("infinite") << std::numeric_limits<qreal>::infinity() << 1e9;
        // A NaN changes nothing, leaving the 1.5 set before it.
        QTest::newRow("not a number") << std::nan("") << 1.5;
    }

    void scaleLimits()
    {
        QFETCH(qreal, requested);
        QFETCH(qreal, expected);
        NoteItem note(QStringLiteral("s"));
        // A known scale first, so a refused value can be seen to keep it.
        note.setScale(1.5);
        note.setScale(requested);
        QCOMPARE(note.scale(), expected);
    }

    void groupFollowsItsNote_data()
    {
        QTest::addColumn<int>("change");
        // 0 moves the note, 1 rotates it 45 degrees, 2 scales it threefold.
        QTest::newRow("moved") << 0;
        QTest::newRow("rotated") << 1;
        QTest::newRow("scaled") << 2;
    }

    void groupFollowsItsNote()
    {
        // The group's frame follows a member note at once, not only at the
        // next pass of the event loop.
        QFETCH(int, change);
        QGraphicsScene scene;
        auto *group = new GroupItem;
        scene.addItem(group);
        auto *note = new NoteItem(QStringLiteral("member"));
        scene.addItem(note);
        group->addItem(note);
        const QRectF before = group->frameRect();
        if (change == 0)
            note->setPos(note->pos() + QPointF(300, 120));
        else if (change == 1)
            note->setRotation(45);
        else
            note->setScale(3);
        // The note's own bounding rectangle in the group's coordinates, which the frame must hold
        // right after the change.
        const QRectF noteFrame = group->mapRectFromItem(note, note->boundingRect());
        QVERIFY(group->frameRect() != before);
        QVERIFY2(
            group->frameRect().contains(noteFrame), qPrintable(QStringLiteral("frame does not hold the moved note")));
    }

    void flashRingFades()
    {
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("flash"));
        scene.addItem(note);
        const QRectF bounds = note->sceneBoundingRect();
        const QRectF area = bounds.adjusted(-40, -40, 40, 40);
        // A point 5 units left of the note at its vertical centre, shifted into image coordinates
        // by the area's top-left; black there shows no ring before the flash.
        const QPoint ring = (QPointF(bounds.left() - 5, bounds.center().y()) - area.topLeft()).toPoint();
        QCOMPARE(render(scene, area).pixelColor(ring), QColor(Qt::black));

        // The flash starts at full intensity in the given colour and lights the ring red.
        note->flash(QColor(255, 0, 0));
        QCOMPARE(note->flashIntensity(), 1.0f);
        QCOMPARE(note->flashColor(), QColor(255, 0, 0));
        const QColor lit = render(scene, area).pixelColor(ring);
        QVERIFY2(lit.red() > 150 && lit.green() < 30, qPrintable(lit.name()));

        // scene.advance() steps every item; the ring is still fading after 22 steps and gone at
        // the 23rd, when the area is black again.
        for (int tick = 0; tick < 22; ++tick)
            scene.advance();
        QVERIFY(note->flashIntensity() > 0.0f);
        scene.advance();
        QCOMPARE(note->flashIntensity(), 0.0f);
        QCOMPARE(render(scene, area).pixelColor(ring), QColor(Qt::black));
    }

    void noSelectionFrame()
    {
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("framed?"));
        scene.addItem(note);
        const QRectF area = note->sceneBoundingRect().adjusted(-4, -4, 4, 4);
        const QImage plain = render(scene, area);
        // Being selected draws nothing extra: the image stays the same, pixel for pixel.
        note->setSelected(true);
        QVERIFY(note->isSelected());
        QCOMPARE(render(scene, area), plain);
    }

    // A note too small on the screen to read is drawn as a faint box of its
    // text colour, all of one colour; zoomed in, its text is drawn, with
    // the gaps between its letters and lines.
    void tinyNotesAreDrawnAsBoxes()
    {
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("Reference note\nthe second line\nthird\nand the fourth"));
        scene.addItem(note);
        const qreal margin = note->document()->documentMargin();
        // The text area inside the document margin; the note has four lines, so each line is a
        // quarter of its height.
        const QRectF text = note->sceneBoundingRect().adjusted(margin, margin, -margin, -margin);
        const qreal line = text.height() / 4;
        // At this zoom one line covers half of MinReadablePixels on screen, too small to read; at
        // 1.0 it is drawn as text.
        const qreal tiny = NoteItem::MinReadablePixels / line / 2;
        QVERIFY(note->isDrawnAsBox(tiny));
        QVERIFY(!note->isDrawnAsBox(1.0));

        // Renders the text area at the given zoom onto black and collects the distinct pixel
        // colours found.
        const auto colours = [&scene, &text](qreal zoom) {
            const QSize size = (text.size() * zoom).toSize();
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            scene.render(&painter, QRectF(image.rect()), text);
            painter.end();
            QSet<QRgb> seen;
            // Within the box, a pixel short of its edges.
            for (int y = 1; y + 1 < image.height(); ++y) {
                for (int x = 1; x + 1 < image.width(); ++x)
                    seen.insert(image.pixel(x, y));
            }
            return seen;
        };
        const QSet<QRgb> box = colours(tiny);
        // One colour fills the box, and its red lies well below Normal's 220, so it is a faint
        // version of the text colour over black.
        QCOMPARE(box.size(), 1);
        const QColor shown = QColor::fromRgb(*box.cbegin());
        QVERIFY(shown.red() > 20 && shown.red() < 150);
        // At twice the size, black shows through between letters and lines.
        QVERIFY(colours(2.0).contains(QColor(Qt::black).rgb()));

        // Being edited, it is drawn in full at any size.
        Board board;
        QVERIFY(board.activate());
        auto *edited = new NoteItem(QStringLiteral("edited"));
        board.scene.addItem(edited);
        edited->enterEditMode();
        // A note in edit mode is drawn in full even at the tiny zoom.
        QVERIFY(!edited->isDrawnAsBox(tiny));
    }

    // Notes a board's log brings arrive in steps, each measured away from
    // the window and taken in its turn: all of them end on the board
    // showing their text as regular notes, alike in look and flags to a
    // note made here, and saving what they came as, byte for byte.
    void receivedNotesArriveAndSaveAsTheyCame()
    {
        // A zero slice lets each pass of the event loop take the smallest share of work.
        NoteIntake::setSliceMs(0);
        CanvasScene scene;
        QStringList sources;
        QList<QPointer<NoteItem>> notes;
        for (int i = 0; i < 12; ++i) {
            sources << QStringLiteral("<html><body><p>Note <b>%1</b></p></body></html>").arg(i);
            // Each record adds a note with its own id at x = 40 * i and carries the note's HTML as
            // its content.
            AddOperation record(QStringLiteral("{note-%1}").arg(i), AddOperation::Note, QPointF(i * 40, 0));
            record.content = sources.last();
            QVERIFY(record.apply(&scene));
            notes << static_cast<NoteItem *>(scene.itemById(record.targetId));
            QVERIFY(notes.last());
            // Right after apply the note is still being measured, yet it already reports the HTML
            // it came with.
            QVERIFY(notes.last()->isMeasuring());
            QCOMPARE(notes.last()->storedHtml(), sources.last());
        }
        // Waits until every note has finished measuring; a note deleted meanwhile fails the wait,
        // since its QPointer turns null.
        QTRY_VERIFY(std::none_of(
            notes.cbegin(), notes.cend(), [](const QPointer<NoteItem> &note) { return !note || note->isMeasuring(); }));
        // The default slice is restored before the checks, so a failed check does not leave the
        // zero slice behind.
        NoteIntake::setSliceMs(NoteIntake::DefaultSliceMs);
        const NoteItem made(QStringLiteral("made here"));
        for (int i = 0; i < notes.size(); ++i) {
            NoteItem *note = notes[i];
            QCOMPARE(note->document()->toPlainText(), QStringLiteral("Note %1").arg(i));
            QCOMPARE(note->storedHtml(), sources[i]);
            QVERIFY(!note->isPlaceholder());
            QCOMPARE(note->defaultTextColor(), Normal);
            // Each received note shows its plain text, keeps its HTML byte for byte, and matches a
            // locally made note in colour, flags and margin, at its recorded position.
            QCOMPARE(note->flags(), made.flags());
            QCOMPARE(note->document()->documentMargin(), made.document()->documentMargin());
            QVERIFY(note->boundingRect().width() > 0);
            QCOMPARE(note->pos(), QPointF(i * 40, 0));
        }
    }

    void filledAndClonedNotesKeepTheirText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("after");
        QTest::newRow("filled from HTML") << QStringLiteral("html") << QStringLiteral("Hello worldx");
        QTest::newRow("clone of a written note") << QStringLiteral("written") << QStringLiteral("Hello worldx");
        QTest::newRow("clone of a typed note") << QStringLiteral("typed") << QStringLiteral("Hix");
        QTest::newRow("clone of a placeholder") << QStringLiteral("placeholder") << QStringLiteral("x");
    }

    void filledAndClonedNotesKeepTheirText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, after);

        Board board;
        QVERIFY(board.activate());
        NoteItem *note = nullptr;
        if (kind == QLatin1String("html")) {
            const NoteItem source(QStringLiteral("Hello world"));
            note = board.add(new NoteItem(QString()));
            // The source note is filled from the HTML another note writes, not cloned.
            note->fillFromHtml(source.toHtml());
        } else if (kind == QLatin1String("written")) {
            NoteItem source(QStringLiteral("Hello world"));
            note = board.add(source.clone());
        } else if (kind == QLatin1String("typed")) {
            NoteItem *source = board.add(new NoteItem(QString()));
            source->enterEditMode();
            board.type(QStringLiteral("Hi"));
            source->exitEditMode();
            // The source is typed into as a placeholder first, so its clone carries the typed
            // "Hi", not "New Note".
            note = board.add(source->clone());
        } else {
            // Braces again, to construct the note rather than declare a function.
            NoteItem source { QString() };
            note = board.add(source.clone());
        }
        // Only the placeholder's clone stays a placeholder in Grey; typing then replaces it
        // entirely with "x", while the others simply gain an "x".
        QCOMPARE(note->isPlaceholder(), kind == QLatin1String("placeholder"));
        QCOMPARE(note->defaultTextColor(), kind == QLatin1String("placeholder") ? Grey : Normal);

        note->enterEditMode();
        caretToEnd(note);
        board.type(QStringLiteral("x"));
        QCOMPARE(note->toPlainText(), after);
        QVERIFY(!note->isPlaceholder());
        QCOMPARE(note->defaultTextColor(), Normal);
    }

    void cloneCopiesLookNotPlacement()
    {
        QGraphicsScene scene;
        auto *group = new QGraphicsRectItem(0, 0, 10, 10);
        scene.addItem(group);
        auto *note = new NoteItem(QStringLiteral("x"), group);
        note->setHtml(QStringLiteral("<b>bold</b> plain"));
        note->setPos(100, 50);
        note->setScale(2.0);
        note->setRotation(30.0);
        note->setZValue(5.0);
        note->setLocked(true);
        note->flash(Qt::red);

        // The clone is in no scene, so unique_ptr owns and deletes it.
        std::unique_ptr<NoteItem> copy(note->clone());
        QCOMPARE(copy->parentItem(), nullptr);
        QCOMPARE(copy->scene(), nullptr);
        // The clone copies text, formats, scale, rotation and z value; its position is reset, it
        // is unlocked and movable, and it carries no flash and no edit mode.
        QCOMPARE(copy->toPlainText(), QStringLiteral("bold plain"));
        QCOMPARE(formatOf(copy.get(), 0).fontWeight(), 700);
        QCOMPARE(copy->scale(), 2.0);
        QCOMPARE(copy->rotation(), 30.0);
        QCOMPARE(copy->zValue(), 5.0);
        QCOMPARE(copy->pos(), QPointF());
        QVERIFY(!copy->isLocked());
        QVERIFY(copy->flags() & QGraphicsItem::ItemIsMovable);
        QCOMPARE(copy->flashIntensity(), 0.0f);
        QVERIFY(!copy->isEditing());
    }

    void locking()
    {
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("lock"));
        scene.addItem(note);
        note->enterEditMode();
        // Locking an editing note ends edit mode and makes it neither movable nor selectable;
        // unlocking gives both back.
        note->setLocked(true);
        QVERIFY(note->isLocked());
        QVERIFY(!note->isEditing());
        QVERIFY(!(note->flags() & QGraphicsItem::ItemIsMovable));
        QVERIFY(!(note->flags() & QGraphicsItem::ItemIsSelectable));

        note->setLocked(false);
        QVERIFY(note->flags() & QGraphicsItem::ItemIsMovable);
        QVERIFY(note->flags() & QGraphicsItem::ItemIsSelectable);

        // Unlocking an editing note does not let it be dragged until it leaves edit mode.
        note->enterEditMode();
        note->setLocked(false);
        QVERIFY(!(note->flags() & QGraphicsItem::ItemIsMovable));
        note->exitEditMode();
        QVERIFY(note->flags() & QGraphicsItem::ItemIsMovable);
    }

    void deselectionEndsEditingLater()
    {
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("edit"));
        scene.addItem(note);
        QSignalSpy exited(note, &NoteItem::editModeExited);
        note->enterEditMode();
        // Deselection does not end edit mode at once; the exit comes through the event loop, which
        // QTRY lets run.
        note->setSelected(false);
        QVERIFY(!note->isSelected());
        QVERIFY(note->isEditing());
        QTRY_COMPARE(exited.count(), 1);
        QVERIFY(!note->isEditing());

        // A note deleted before the deferred exit runs is simply gone.
        auto *doomed = new NoteItem(QStringLiteral("doomed"));
        scene.addItem(doomed);
        doomed->enterEditMode();
        doomed->setSelected(false);
        // The note is deleted while its exit is still pending; processing events afterwards must
        // not reach it.
        delete doomed;
        QCoreApplication::processEvents(); // the posted exit finds nobody
    }

    void contextMenu()
    {
        // Outside a board scene, and while editing, the note opens nothing.
        QGraphicsScene plain;
        auto *loose = new NoteItem(QStringLiteral("plain"));
        plain.addItem(loose);
        // The event is accepted beforehand, so finding it not accepted shows the note passed it
        // up.
        QGraphicsSceneContextMenuEvent outside(QEvent::GraphicsSceneContextMenu);
        outside.accept();
        plain.sendEvent(loose, &outside);
        QVERIFY(!outside.isAccepted());

        CanvasScene board;
        auto *note = new NoteItem(QStringLiteral("menu"));
        board.addItem(note);
        note->enterEditMode();
        QGraphicsSceneContextMenuEvent editing(QEvent::GraphicsSceneContextMenu);
        editing.accept();
        board.sendEvent(note, &editing);
        QVERIFY(!editing.isAccepted());
        note->exitEditMode();

        // The menu's Delete (no undo stack: at once) destroys the note while
        // its menu runs; the note must not be touched afterwards.
        QPointer<NoteItem> watch(note);
        QStringList seen;
        // The zero-delay timer fires while sendEvent is still running the menu; it records the
        // menu's action texts, triggers Delete and closes the menu.
        QTimer::singleShot(0, &board, [&seen]() {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                seen.append(action->text());
            for (QAction *action : menu->actions()) {
                if (action->text() == QLatin1String("Delete"))
                    action->trigger();
            }
            menu->close();
        });
        QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
        event.setScreenPos(QPoint(40, 40));
        board.sendEvent(note, &event);
        // The note accepted the event on a board scene, its menu offered Delete, and choosing it
        // destroyed the note.
        QVERIFY(event.isAccepted());
        QVERIFY(seen.contains(QStringLiteral("Delete")));
        QVERIFY(watch.isNull());
    }
};

VESK_TEST_MAIN(TestNoteItem)
#include "tst_NoteItem.moc"
