// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "../OverlayProbe.h"
#include "ui/panels/TextFormatToolbar.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextCharFormat>
#include <QToolButton>

namespace {

// Every signal of the toolbar as one ordered log, as the main window would
// hear it.
class Recorder
{
public:
    // Each entry is one signal written as its name with its argument, appended in the order the
    // toolbar emits, so a test can compare a whole sequence such as "bold(true)" followed by
    // "bold(false)".
    QStringList log;

    // Every connection uses the toolbar as its context object, so it ends when the toolbar is
    // deleted with the canvas in cleanup; the lambdas capture this, so they write into whichever
    // Recorder the test built.
    explicit Recorder(TextFormatToolbar *toolbar)
    {
        using T = TextFormatToolbar;
        // Booleans go into the log as the words true and false, so entries read bold(true) rather
        // than a number.
        const auto flag = [](bool on) { return QString::fromLatin1(on ? "true" : "false"); };
        QObject::connect(toolbar, &T::fontFamilyChanged, toolbar,
            [this](const QFont &f) { log << QStringLiteral("family(%1)").arg(f.family()); });
        QObject::connect(
            toolbar, &T::fontSizeChanged, toolbar, [this](int s) { log << QStringLiteral("size(%1)").arg(s); });
        QObject::connect(toolbar, &T::boldToggled, toolbar,
            [this, flag](bool on) { log << QStringLiteral("bold(%1)").arg(flag(on)); });
        QObject::connect(toolbar, &T::italicToggled, toolbar,
            [this, flag](bool on) { log << QStringLiteral("italic(%1)").arg(flag(on)); });
        QObject::connect(toolbar, &T::underlineToggled, toolbar,
            [this, flag](bool on) { log << QStringLiteral("underline(%1)").arg(flag(on)); });
        QObject::connect(toolbar, &T::strikeToggled, toolbar,
            [this, flag](bool on) { log << QStringLiteral("strike(%1)").arg(flag(on)); });
        QObject::connect(toolbar, &T::colorRequested, toolbar, [this] { log << QStringLiteral("colorRequested"); });
        QObject::connect(toolbar, &T::bgColorRequested, toolbar, [this] { log << QStringLiteral("bgColorRequested"); });
        QObject::connect(toolbar, &T::fontFamilyPreview, toolbar,
            [this](const QFont &f) { log << QStringLiteral("familyPreview(%1)").arg(f.family()); });
        QObject::connect(
            toolbar, &T::fontSizePreview, toolbar, [this](int s) { log << QStringLiteral("sizePreview(%1)").arg(s); });
        QObject::connect(toolbar, &T::previewReset, toolbar, [this] { log << QStringLiteral("previewReset"); });
        QObject::connect(toolbar, &T::checkboxInserted, toolbar, [this] { log << QStringLiteral("checkbox"); });
    }
};

// The button argument is the one that changed: Left for presses and releases, NoButton for moves.
// The buttons argument is what is held, and its default of NoButton makes a plain hover move.
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // The global position is mapped from the target's own coordinates, so code that works from
    // global coordinates finds the same spot as code that uses the local point.
    QMouseEvent event(type, QPointF(pos), target->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The board under the toolbar: records the presses and the keys it gets.
class Board : public OverlayProbe::Canvas
{
public:
    QList<int> keys;

protected:
    // Keys are recorded and never passed on, so a test can prove that no key travelled from the
    // toolbar up to the board.
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

// A Leave event is sent straight to the widget; hoverPreviews expects the open lists to answer it
// with previewReset.
void sendLeave(QWidget *target)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(target, &leave);
}

} // namespace

class TestTextFormatToolbar : public QObject
{
    Q_OBJECT

private:
    // The toolbar is a Qt child of the canvas, so resetting this pointer deletes both; m_toolbar
    // is never deleted on its own and is only cleared.
    std::unique_ptr<Board> m_canvas;
    TextFormatToolbar *m_toolbar = nullptr;

    // Only direct children are searched and the match is on the visible text. The result is
    // nullptr when nothing matches, and callers dereference it, so every text they pass must
    // exist.
    QToolButton *button(const QString &text) const
    {
        const auto buttons = m_toolbar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
        for (QToolButton *b : buttons) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    QLineEdit *sizeField() const { return m_toolbar->sizeBox()->lineEdit(); }

    // The canvas is shown and made active before the toolbar appears, so clicks and focus in the
    // tests land in an active window. adjustSize gives the toolbar its size hint before it is
    // placed at 20,20.
    void showOnCanvas()
    {
        m_canvas->resize(900, 300);
        m_canvas->show();
        QApplication::setActiveWindow(m_canvas.get());
        QVERIFY(QTest::qWaitForWindowActive(m_canvas.get()));
        m_toolbar->adjustSize();
        m_toolbar->move(20, 20);
        m_toolbar->show();
    }

    // Types into the size field from empty and presses Enter. The keys go
    // where the keyboard's go: to the box, which hands them to its field.
    void typeSize(const QString &text)
    {
        // The click gives the field focus. Clearing it makes the typed text replace the shown "16"
        // instead of being appended to it.
        QTest::mouseClick(sizeField(), Qt::LeftButton);
        sizeField()->clear();
        QTest::keyClicks(m_toolbar->sizeBox(), text);
        QTest::keyClick(m_toolbar->sizeBox(), Qt::Key_Return);
    }

private Q_SLOTS:
    // Each test function gets a new canvas and toolbar, so checked buttons, the chosen size and
    // connections never carry over from one test to the next.
    void init()
    {
        m_canvas = std::make_unique<Board>();
        m_toolbar = new TextFormatToolbar(m_canvas.get());
    }

    void cleanup()
    {
        m_canvas.reset();
        m_toolbar = nullptr;
    }

    void construction()
    {
        QCOMPARE(m_toolbar->objectName(), QStringLiteral("TextFormatToolbar"));
        QVERIFY(m_toolbar->testAttribute(Qt::WA_TranslucentBackground));
        // 16 is the size shown at start, and it is one of the fourteen listed sizes; sizeBox later
        // relies on that count staying 14.
        QCOMPARE(m_toolbar->sizeBox()->currentText(), QStringLiteral("16"));
        QStringList sizes;
        for (int i = 0; i < m_toolbar->sizeBox()->count(); ++i)
            sizes << m_toolbar->sizeBox()->itemText(i);
        QCOMPARE(sizes, QString("8 9 10 11 12 14 16 18 20 24 28 32 48 72").split(' '));

        // The buttons in their order, with their tips; none lit.
        QStringList texts;
        QStringList tips;
        const auto buttons = m_toolbar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
        for (QToolButton *b : buttons) {
            texts << b->text();
            tips << b->toolTip();
            QVERIFY(!b->isChecked());
            // The order of findChildren here is the order the buttons were created, which the
            // comparison below relies on.
            QCOMPARE(b->size(), QSize(32, 32));
        }
        // The last button's text is the ballot-box character, matched with the tip Insert
        // Checkbox.
        QCOMPARE(texts, QStringList({ "B", "I", "U", "S", "A", "Bg", QStringLiteral("\u2610") }));
        QCOMPARE(tips,
            QStringList({ "Bold", "Italic", "Underline", "Strike-through", "Text Color", "Background Color",
                "Insert Checkbox" }));
        // Only the four style buttons toggle. A and Bg are one-shot requests;
        // buttonsSignalAndKeepTheFocus checks that they, and the checkbox button, never stay lit.
        for (const char *checkable : { "B", "I", "U", "S" })
            QVERIFY(button(QString::fromLatin1(checkable))->isCheckable());
        for (const char *plain : { "A", "Bg" })
            QVERIFY(!button(QString::fromLatin1(plain))->isCheckable());

        // Only the boxes' text fields take the keyboard.
        const auto widgets = m_toolbar->findChildren<QWidget *>();
        int fields = 0;
        // The search is recursive, so it reaches the editors inside the combo boxes. Exactly two
        // of them accept focus, and every other child has NoFocus, so clicking a button never
        // takes the keyboard.
        for (QWidget *w : widgets) {
            if (qobject_cast<QLineEdit *>(w)) {
                ++fields;
                QVERIFY(w->focusPolicy() != Qt::NoFocus);
            } else {
                QVERIFY2(w->focusPolicy() == Qt::NoFocus, w->metaObject()->className());
            }
        }
        QCOMPARE(fields, 2);
    }

    void updateFromFormatEmitsNothing_data()
    {
        // "size" is the text the size box should show afterwards, and "lit" holds the letters of
        // the buttons that should be checked.
        QTest::addColumn<QTextCharFormat>("format");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("lit");

        QTextCharFormat fractional;
        fractional.setFontPointSize(13.7);
        // 13.7 shows as 13, so the size is truncated; rounding would have given 14.
        QTest::newRow("13.7 pt shows 13") << fractional << "13"
                                          << "";
        QTextCharFormat zero;
        zero.setFontPointSize(0);
        // A zero size and a missing size both fall back to 12, not to the starting 16.
        QTest::newRow("0 pt shows 12") << zero << "12"
                                       << "";
        QTest::newRow("no size shows 12") << QTextCharFormat() << "12"
                                          << "";
        QTextCharFormat listed;
        listed.setFontPointSize(24);
        QTest::newRow("a listed size") << listed << "24"
                                       << "";
        QTextCharFormat bold;
        bold.setFontWeight(700);
        // Bold needs a weight of at least 700: 700 lights B, while 600 below leaves it dark.
        QTest::newRow("weight 700 lights B") << bold << "12"
                                             << "B";
        QTextCharFormat semiBold;
        semiBold.setFontWeight(600);
        QTest::newRow("weight 600 leaves B dark") << semiBold << "12"
                                                  << "";
        QTextCharFormat styled;
        styled.setFontItalic(true);
        styled.setFontUnderline(true);
        styled.setFontStrikeOut(true);
        QTest::newRow("italic, underline, strike") << styled << "12"
                                                   << "IUS";
    }

    void updateFromFormatEmitsNothing()
    {
        QFETCH(QTextCharFormat, format);
        QFETCH(QString, size);
        QFETCH(QString, lit);

        // Every control starts the other way round, so that each one moves.
        for (const char *text : { "B", "I", "U", "S" }) {
            QToolButton *b = button(QString::fromLatin1(text));
            // Each button starts in the opposite state to the expected one, so a button that
            // updateFromFormat failed to set would show up as wrong.
            b->setChecked(!lit.contains(QLatin1String(text)));
        }
        // Index 0 is "8", which matches no expected size in the rows, so the box always has to
        // move.
        m_toolbar->sizeBox()->setCurrentIndex(0);
        // The family is taken from the box's own list, so the family the test expects is sure to
        // be one the box can show.
        format.setFontFamilies(QStringList { m_toolbar->fontBox()->itemText(1) });

        Recorder recorder(m_toolbar);
        m_toolbar->updateFromFormat(format);
        // Showing a format must emit nothing at all; otherwise the main window would take a cursor
        // move for a user edit.
        QCOMPARE(recorder.log, QStringList());
        QCOMPARE(m_toolbar->sizeBox()->currentText(), size);
        QCOMPARE(m_toolbar->fontBox()->currentFont().family(), m_toolbar->fontBox()->itemText(1));
        QString shown;
        for (const char *text : { "B", "I", "U", "S" }) {
            if (button(QString::fromLatin1(text))->isChecked())
                shown += QLatin1String(text);
        }
        QCOMPARE(shown, lit);

        // The controls are live again afterwards.
        button(QStringLiteral("B"))->click();
        // A single entry after the click shows that the signals blocked during the update were let
        // through again.
        QCOMPARE(recorder.log.size(), 1);
    }

    void buttonsSignalAndKeepTheFocus()
    {
        showOnCanvas();
        Recorder recorder(m_toolbar);
        // A click into the size field gives the box the keyboard, which it
        // hands on to the field.
        QTest::mouseClick(sizeField(), Qt::LeftButton);
        // QTRY waits because focus can arrive after the click returns; the box, not the field, is
        // reported as the focus widget.
        QTRY_COMPARE(QApplication::focusWidget(), m_toolbar->sizeBox());

        // B is clicked twice, so bold turns on and then off again. Clicking the buttons does not
        // move focus away from the size box.
        for (const char *text : { "B", "I", "U", "S", "A", "Bg", "\u2610", "B" })
            QTest::mouseClick(button(QString::fromUtf8(text)), Qt::LeftButton);
        QCOMPARE(recorder.log,
            QStringList({ "bold(true)", "italic(true)", "underline(true)", "strike(true)", "colorRequested",
                "bgColorRequested", "checkbox", "bold(false)" }));
        QCOMPARE(QApplication::focusWidget(), m_toolbar->sizeBox());
        // The request buttons stay dark whatever happens.
        for (const char *text : { "A", "Bg", "\u2610" })
            QVERIFY(!button(QString::fromUtf8(text))->isChecked());
    }

    void sizeBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("expected");
        // Enter confirms the typed size even when it is already shown, so "16" still emits
        // size(16).
        QTest::newRow("a size not in the list") << "13"
                                                << "13" << QStringList({ "size(13)" });
        QTest::newRow("a size of the list, once") << "18"
                                                  << "18" << QStringList({ "size(18)" });
        QTest::newRow("the size already shown") << "16"
                                                << "16" << QStringList({ "size(16)" });
        QTest::newRow("letters are refused") << "abc"
                                             << "" << QStringList();
        // The field does not complete "1" into a longer listed size such as 10 or 12.
        QTest::newRow("one digit stays one digit") << "1"
                                                   << "1" << QStringList({ "size(1)" });
        // "0" stays in the field but is never confirmed, so no size signal goes out.
        QTest::newRow("zero is not confirmed") << "0"
                                               << "0" << QStringList();
        // Characters other than digits are dropped as they are typed: "-5" becomes "5", and "14.5"
        // becomes "145", which is then confirmed.
        QTest::newRow("a minus sign is refused") << "-5"
                                                 << "5" << QStringList({ "size(5)" });
        QTest::newRow("a decimal point is refused") << "14.5"
                                                    << "145" << QStringList({ "size(145)" });
    }

    void sizeBox()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QStringList, expected);
        showOnCanvas();
        Recorder recorder(m_toolbar);

        typeSize(typed);
        QCOMPARE(sizeField()->text(), shown);
        QCOMPARE(recorder.log, expected);
        // Nothing typed joins the list.
        QCOMPARE(m_toolbar->sizeBox()->count(), 14);

        // Leaving the field afterwards announces nothing more.
        m_toolbar->sizeBox()->clearFocus();
        QCOMPARE(recorder.log, expected);
    }

    void sizeBoxActsOnChoicesOnly()
    {
        showOnCanvas();
        Recorder recorder(m_toolbar);
        QComboBox *sizes = m_toolbar->sizeBox();

        // A format shown with a size from the list, then the field visited
        // and left untouched: no size was chosen.
        QTextCharFormat format;
        format.setFontPointSize(28);
        m_toolbar->updateFromFormat(format);
        QTest::mouseClick(sizeField(), Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), m_toolbar->sizeBox());
        m_toolbar->sizeBox()->clearFocus();
        // Changing the index from code, here to "10", is not a user choice, so it emits nothing,
        // just as visiting and leaving the field emits nothing.
        sizes->setCurrentIndex(2);
        QCOMPARE(recorder.log, QStringList());

        // An entry chosen in the open list.
        sizes->showPopup();
        QAbstractItemView *list = sizes->view();
        QTRY_VERIFY(list->isVisible());
        list->setCurrentIndex(list->model()->index(sizes->findText(QStringLiteral("24")), 0));
        // Return on the highlighted entry of the open list is a real choice, and it emits size(24)
        // once.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(recorder.log, QStringList({ "size(24)" }));
    }

    void hoverPreviews()
    {
        showOnCanvas();
        Recorder recorder(m_toolbar);

        QComboBox *sizes = m_toolbar->sizeBox();
        sizes->showPopup();
        QAbstractItemView *list = sizes->view();
        QTRY_VERIFY(list->isVisible());
        QWidget *viewport = list->viewport();
        const QModelIndex eighteen = list->model()->index(sizes->findText(QStringLiteral("18")), 0);
        const QPoint overEighteen = list->visualRect(eighteen).center();

        sendMouse(viewport, QEvent::MouseMove, overEighteen);
        // Two moves over the same entry give two previews; repeated hovers are not merged.
        sendMouse(viewport, QEvent::MouseMove, overEighteen);
        QCOMPARE(recorder.log, QStringList({ "sizePreview(18)", "sizePreview(18)" }));

        // The empty area below the last entry previews nothing.
        recorder.log.clear();
        const QRect last = list->visualRect(list->model()->index(sizes->count() - 1, 0));
        // The popup may fit its entries exactly and leave no empty space below them; in that case
        // this check is skipped.
        if (last.bottom() + 5 < viewport->height()) {
            sendMouse(viewport, QEvent::MouseMove, QPoint(last.center().x(), last.bottom() + 5));
            QCOMPARE(recorder.log, QStringList());
        }
        sendLeave(viewport);
        QCOMPARE(recorder.log, QStringList({ "previewReset" }));
        sizes->hidePopup();

        // The family list announces the family under the pointer.
        recorder.log.clear();
        QFontComboBox *fonts = m_toolbar->fontBox();
        fonts->showPopup();
        QAbstractItemView *fontList = fonts->view();
        QTRY_VERIFY(fontList->isVisible());
        // The first family depends on the fonts installed, so the expected preview is read from
        // the list's own index under the same point.
        const QModelIndex first = fontList->indexAt(QPoint(5, 5));
        QVERIFY(first.isValid());
        sendMouse(fontList->viewport(), QEvent::MouseMove, QPoint(5, 5));
        sendLeave(fontList->viewport());
        QCOMPARE(recorder.log,
            QStringList({ QStringLiteral("familyPreview(%1)").arg(first.data().toString()), "previewReset" }));
        fonts->hidePopup();
    }

    void colorIndicatorShowsTheColourWithItsAlpha()
    {
        // Alpha 128 shows whether the swatch keeps its transparency.
        const QColor halfRed(255, 0, 0, 128);
        m_toolbar->updateColorIndicator(halfRed);
        const QIcon icon = button(QStringLiteral("A"))->icon();
        QVERIFY(!icon.isNull());
        const QImage swatch = icon.pixmap(QSize(16, 16)).toImage();
        QCOMPARE(swatch.size(), QSize(16, 16));
        // The centre pixel must equal the colour in all four channels, alpha included, so the
        // swatch is not blended with any background.
        QCOMPARE(swatch.pixelColor(8, 8).rgba(), halfRed.rgba());
        // updateColorIndicator changes only the text-colour button; the background button keeps
        // its empty icon.
        QVERIFY(button(QStringLiteral("Bg"))->icon().isNull());
    }

    void pressesBetweenTheControlsStayOnTheToolbar()
    {
        showOnCanvas();
        // The margin is the toolbar's own background.
        QTest::mouseClick(m_toolbar, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QTest::mouseDClick(m_toolbar, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QVERIFY(m_canvas->presses.isEmpty());
        // The canvas itself still hears presses next to the toolbar.
        QTest::mouseClick(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 250));
        QCOMPARE(m_canvas->presses.size(), 1);

        // Keys the size field leaves alone stay on the toolbar too.
        QTest::mouseClick(sizeField(), Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), m_toolbar->sizeBox());
        // Escape, Ctrl+L and Return are keys the field does not take for itself. None of them may
        // travel on to the board.
        QTest::keyClick(m_toolbar->sizeBox(), Qt::Key_Escape);
        QTest::keyClick(m_toolbar->sizeBox(), Qt::Key_L, Qt::ControlModifier);
        QTest::keyClick(m_toolbar->sizeBox(), Qt::Key_Return);
        QCOMPARE(m_canvas->keys, QList<int>());
    }
};

VESK_TEST_MAIN(TestTextFormatToolbar)
#include "tst_TextFormatToolbar.moc"
