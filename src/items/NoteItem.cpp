// SPDX-License-Identifier: MIT
#include "items/NoteItem.h"

#include "canvas/CanvasScene.h"
#include "items/GroupItem.h"
#include "items/ItemTypes.h"
#include "items/MemoryBudget.h"
#include "items/NoteBounds.h"
#include "items/NoteDocument.h"
#include "items/NoteHtmlWriter.h"
#include "items/NoteIntake.h"
#include "items/NotePile.h"
#include "items/NoteResources.h"
#include "items/NoteText.h"
#include "items/NoteTextCache.h"
#include "menus/ContextMenuManager.h"
#include "platform/Logging.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFont>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QStyleOptionGraphicsItem>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QColor NormalTextColor(220, 220, 220);
const QColor PlaceholderTextColor(100, 100, 100);
const QColor LinkColor(80, 160, 255);
const QString PlaceholderText = QStringLiteral("New Note");
const QString OpenBox = QStringLiteral("\u2610 ");
const QString TickedBox = QStringLiteral("\u2611 ");
constexpr qreal MinScale = 0.0001;
constexpr qreal MaxScale = 1e9;
constexpr float FlashStep = 0.045f;

// Ordinary string: raw literals with braces confuse moc.
const char *const WebAddressPattern
    = "(http|https)://([\\w_-]+(?:(?:\\.[\\w_-]+)+))([\\w.,@?^=%&:/~+#-]*[\\w@?^=%&/~+#-])?";

const QRegularExpression &linkPattern()
{
    static const QRegularExpression pattern(QString::fromLatin1(WebAddressPattern));
    return pattern;
}

const QRegularExpression &pastePattern()
{
    static const QRegularExpression pattern(QString::fromLatin1(WebAddressPattern));
    return pattern;
}

// The formatting tools keep a note in edit mode when they take the focus:
// the text-format toolbar, the colour picker (both recognised by name, also
// through any widget inside them) and popups such as their menus.
bool isFormattingTool(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        const QString name = widget->objectName();
        if (name.contains(QLatin1String("ColorPicker")) || name.contains(QLatin1String("Toolbar"))
            || widget->windowType() == Qt::Popup)
            return true;
    }
    return false;
}

QTextCursor selectLine(QTextCursor cursor)
{
    cursor.movePosition(QTextCursor::StartOfLine);
    cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    return cursor;
}

bool hasCheckbox(const QString &line) { return line.startsWith(OpenBox) || line.startsWith(TickedBox); }

// A document that asks for no picture or style sheet at all (the reader's
// own would read files named by the HTML), and is never laid out.
class UnreadDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};

// The data with the HTML it carries bounded for a note whose tables may
// hold `cells` more cells (NoteBounds), read as the text control reads it;
// null when the control can read the data as it is. Markdown is never read:
// it may carry HTML of its own, and tables the reader pads out row by row;
// its plain text comes in instead.
std::unique_ptr<QMimeData> boundedSubstitute(const QMimeData *data, qint64 cells)
{
    if (!data)
        return nullptr;
    const QStringList formats = data->formats();
    auto substitute = std::make_unique<QMimeData>();
    if (!formats.isEmpty() && formats.first() == QLatin1String("text/markdown")) {
        substitute->setText(
            data->hasText() ? data->text() : QString::fromUtf8(data->data(QStringLiteral("text/markdown"))));
        return substitute;
    }
    QString html;
    if (data->hasFormat(QStringLiteral("application/x-qrichtext"))) {
        html = QStringLiteral("<meta name=\"qrichtext\" content=\"1\" />")
            + QString::fromUtf8(data->data(QStringLiteral("application/x-qrichtext")));
    } else if (data->hasHtml()) {
        html = data->html();
    } else {
        return nullptr;
    }
    bool changed = false;
    const QString bounded = NoteBounds::bounded(html, cells, &changed);
    if (!changed)
        return nullptr;
    substitute->setHtml(bounded);
    if (data->hasText())
        substitute->setText(data->text());
    return substitute;
}

// The HTML the text control reads from rich data.
QString htmlOf(const QMimeData *data)
{
    if (data->hasFormat(QStringLiteral("application/x-qrichtext")))
        return QStringLiteral("<meta name=\"qrichtext\" content=\"1\" />")
            + QString::fromUtf8(data->data(QStringLiteral("application/x-qrichtext")));
    return data->html();
}

bool isRich(const QMimeData *data)
{
    return data->hasFormat(QStringLiteral("application/x-qrichtext")) || data->hasHtml();
}

// The fragment the text control reads from the data: its rich text, its
// HTML or its plain text, in that order; resources through provider.
QTextDocumentFragment fragmentOf(const QMimeData *data, const QTextDocument *provider)
{
    if (data->hasFormat(QStringLiteral("application/x-qrichtext")))
        return QTextDocumentFragment::fromHtml(QStringLiteral("<meta name=\"qrichtext\" content=\"1\" />")
                + QString::fromUtf8(data->data(QStringLiteral("application/x-qrichtext"))),
            provider);
    if (data->hasHtml())
        return QTextDocumentFragment::fromHtml(data->html(), provider);
    return QTextDocumentFragment::fromPlainText(data->text());
}

} // namespace

NoteItem::NoteItem(const QString &text, QGraphicsItem *parent)
    : QGraphicsTextItem(parent)
    , m_placeholder(text.isEmpty())
    , m_link(std::make_shared<WorkerLink<NoteItem>>(this))
{
    // Every road into the note (stored boards, pastes, drops, copies, undo)
    // ends in this document, which reads nothing from outside the board.
    auto *noteDocument = new NoteDocument(this);
    setDocument(noteDocument);
    // Pictures that arrive after the note is up are laid out when it shows
    // (see paint).
    connect(noteDocument, &NoteDocument::picturesArrived, this, [this]() { update(); });
    watchDocument();
    setFlags(ItemIsMovable | ItemIsSelectable | ItemIsFocusable | ItemSendsGeometryChanges);
    // Painted for what is exposed only: the text layout then skips the
    // paragraphs outside it, which it would otherwise shape again on every
    // frame, the whole note for a key typed into it.
    setFlag(ItemUsesExtendedStyleOption);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setDefaultTextColor(NormalTextColor);
    if (text.isEmpty()) {
        setPlainText(PlaceholderText);
        setDefaultTextColor(PlaceholderTextColor);
    } else {
        setPlainText(text);
    }
}

NoteItem::NoteItem(Unfilled)
    : m_hasDocument(false)
    , m_link(std::make_shared<WorkerLink<NoteItem>>(this))
{
    // The flags a note has in selection mode (the text item's own
    // interaction flags take its focus away). Nothing else is set up: the
    // document, its formats and the note's text colour come with the
    // measured document (adopt).
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges | ItemUsesExtendedStyleOption);
}

NoteItem *NoteItem::received(const QString &html)
{
    auto *note = new NoteItem(Unfilled {});
    note->m_sourceHtml = html;
    note->m_measuring = true;
    note->measureAway(html, false);
    return note;
}

NoteItem::~NoteItem()
{
    m_link->detach();
    NoteTextCache::forget(this);
    NoteBounds::boardCells().release(m_cells);
}

qint64 NoteItem::storedLength(const QTextDocument &document)
{
    return NoteHtmlWriter::storedLength(NoteHtmlWriter::compact(document));
}

void NoteItem::watchDocument()
{
    m_lengthBound = -1;
    // Whatever the layout repaints (text, formats, pictures) the note's
    // picture no longer shows.
    NoteTextCache::forget(this);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
        [this]() { NoteTextCache::forget(this); });
    // Anything but typing (a paste, a drop, a format, undo) may make the
    // note longer than what typing counted: it is measured again when next
    // typed into.
    connect(document(), &QTextDocument::contentsChange, this, [this]() {
        if (!m_typing)
            m_lengthBound = -1;
    });
}

bool NoteItem::admitsTyping(const QString &text)
{
    if (text.isEmpty())
        return true;
    const bool breaks = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return NoteText::isLineBreak(c); });
    const QTextCursor caret = textCursor();
    const qint64 paragraph = breaks ? paragraphCost(caret.blockFormat(), caret.charFormat()) : NoteText::ParagraphCost;
    // Text typed in formats other than those of the text before it (set
    // for what is typed next, or at a paragraph's start) opens a span of
    // them: counted generously.
    QTextCursor before(document());
    before.setPosition(caret.position());
    const bool ownFormats = caret.atBlockStart() || caret.charFormat() != before.charFormat();
    // Text typed over a selection takes the selection out as a deletion
    // does (see admitsDeletion).
    const qint64 cost = NoteText::storedCost(text, paragraph) + (ownFormats || caret.hasSelection() ? SpanMarkup : 0);
    if (m_lengthBound < 0 || m_lengthBound + cost > MaxStoredLength)
        m_lengthBound = storedLength(*document());
    if (m_lengthBound + cost > MaxStoredLength) {
        notify(QStringLiteral("Nothing more can be typed: the note is as long as a board can save"));
        return false;
    }
    m_lengthBound += cost;
    return true;
}

void NoteItem::keepShapesOf(const QTextBlock &block)
{
    // Short paragraphs are shaped again quickly enough.
    const bool keep = block.isValid() && block.document() == document() && block.length() > KeptShapesLength;
    const QTextBlock kept
        = !m_shapesKept.isNull() && m_shapesKept.document() == document() ? m_shapesKept.block() : QTextBlock();
    if (kept.isValid() && (!keep || kept != block)) {
        // Laid out once more to let go of its shapes.
        kept.layout()->setCacheEnabled(false);
        document()->markContentsDirty(kept.position(), kept.length());
    }
    m_shapesKept = QTextCursor();
    if (!keep)
        return;
    // Kept from the next layout on, which the key brings.
    block.layout()->setCacheEnabled(true);
    m_shapesKept = QTextCursor(block);
}

NoteItem::Deletion NoteItem::admitsDeletion(const QKeyEvent *event)
{
    if (!m_editing)
        return Deletion::None;
    // A word's deletion (Ctrl with the key) takes more than one character.
    const bool wordBack = event->matches(QKeySequence::DeleteStartOfWord);
    const bool wordForward = event->matches(QKeySequence::DeleteEndOfWord);
    const bool back = !wordBack && (event->matches(QKeySequence::Backspace) || event->key() == Qt::Key_Backspace);
    const bool forward = !wordForward && event->matches(QKeySequence::Delete);
    const bool lineForward = event->matches(QKeySequence::DeleteEndOfLine);
    const bool line = event->matches(QKeySequence::DeleteCompleteLine);
    if (!back && !forward && !wordBack && !wordForward && !lineForward && !line)
        return Deletion::None;
    // Taking characters out of one paragraph, and leaving some, makes
    // what it writes no longer. Joining paragraphs makes it no longer
    // either; emptying one writes it as an empty paragraph, in its
    // formats: counted generously, as typing counts a span.
    const QTextCursor caret = textCursor();
    const QTextBlock block = caret.block();
    bool within = false;
    if (caret.hasSelection()) {
        const QTextBlock first = document()->findBlock(caret.selectionStart());
        within = first == document()->findBlock(caret.selectionEnd())
            && caret.selectionEnd() - caret.selectionStart() < first.length() - 1;
    } else if (back || forward) {
        const int at = caret.positionInBlock();
        within = block.length() > 2 && (back ? at > 0 : at < block.length() - 1);
    }
    if (within)
        return Deletion::Counted;
    if (m_lengthBound >= 0 && m_lengthBound + SpanMarkup <= MaxStoredLength) {
        m_lengthBound += SpanMarkup;
        return Deletion::Counted;
    }
    // Near the bound: the deletion is made on a copy first, as the text
    // control makes it, and what the note then writes is its bound.
    const std::unique_ptr<QTextDocument> copy(document()->clone());
    QTextCursor probe(copy.get());
    probe.setPosition(caret.anchor());
    probe.setPosition(caret.position(), QTextCursor::KeepAnchor);
    if (!probe.hasSelection()) {
        if (back) {
            probe.deletePreviousChar();
        } else if (forward) {
            probe.deleteChar();
        } else {
            if (wordBack)
                probe.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
            else if (wordForward)
                probe.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
            else if (lineForward)
                probe.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            else
                probe = selectLine(probe);
            if (!probe.hasSelection())
                probe.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        }
    }
    probe.removeSelectedText();
    const qint64 after = storedLength(*copy);
    if (after > MaxStoredLength) {
        notify(QStringLiteral("Nothing was deleted: the note would be longer than a board can save"));
        return Deletion::Refused;
    }
    m_lengthBound = after;
    return Deletion::Counted;
}

qint64 NoteItem::cellAllowance() const
{
    return std::min(NoteBounds::MaxNoteCells, m_cells + NoteBounds::boardCells().available());
}

void NoteItem::holdCells()
{
    const qint64 cells = NoteBounds::cellsOf(*document());
    if (cells > m_cells && NoteBounds::boardCells().tryReserve(cells - m_cells))
        m_cells = cells;
}

void NoteItem::notify(const QString &message)
{
    qWarning().noquote() << "NoteItem:" << message;
    if (auto *board = qobject_cast<CanvasScene *>(scene()))
        Q_EMIT board->notificationRequested(message);
}

int NoteItem::type() const { return ItemType::Note; }

qreal NoteItem::lineHeight() const
{
    // A note has no text width, so each paragraph is a line.
    const qreal lines = std::max(1, document()->blockCount());
    return (boundingRect().height() - 2.0 * document()->documentMargin()) / lines;
}

bool NoteItem::isDrawnAsBox(qreal levelOfDetail) const
{
    // The height of one of its lines on the screen.
    return !m_editing && lineHeight() * levelOfDetail < MinReadablePixels;
}

void NoteItem::paintBox(QPainter *painter)
{
    QColor color = defaultTextColor();
    color.setAlphaF(color.alphaF() * BoxOpacity);
    const qreal margin = document()->documentMargin();
    painter->fillRect(boundingRect().adjusted(margin, margin, -margin, -margin), color);
}

void NoteItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    // Nothing to show before the note is measured.
    if (!m_hasDocument)
        return;
    const qreal levelOfDetail = QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform());
    if (isDrawnAsBox(levelOfDetail)) {
        // Too small to read: its text as a faint box of its colour, which
        // costs what a rectangle costs.
        NoteTextCache::forget(this);
        paintBox(painter);
        paintFlash(painter);
        return;
    }
    // Under a pile of notes, what the note shows is hidden anyway.
    if (!m_editing && m_flash <= 0.0f && NotePile::isBuried(this, widget))
        return;
    auto *noteDocument = qobject_cast<NoteDocument *>(document());
    // Backgrounds wait for the end of editing (leaving edit mode repaints):
    // until then they leave the paint nothing to do.
    const bool arrived
        = noteDocument && (m_editing ? noteDocument->hasArrivedImages() : noteDocument->hasArrivedPictures());
    if (arrived && !m_picturesLayoutPending) {
        // Not while painting: the note's size changes with its pictures.
        m_picturesLayoutPending = true;
        QTimer::singleShot(0, this, [this]() {
            m_picturesLayoutPending = false;
            if (auto *shown = qobject_cast<NoteDocument *>(document())) {
                shown->applyArrivedPictures();
                // The reader keeps the answers it got for backgrounds: the
                // note reads its HTML again to show them, but not under the
                // user's hands.
                if (!m_editing && shown->takeArrivedBackgrounds()) {
                    // The HTML read last, unless the note changed since: the
                    // note's own HTML keeps no background of a paragraph or
                    // of a span of text.
                    const bool unchanged = !m_backgroundHtml.isNull() && document()->revision() == m_backgroundRevision;
                    const QString html = unchanged ? m_backgroundHtml : toHtml();
                    m_backgroundHtml = QString();
                    // The same note, shown whole once read again away
                    // from here: no edit of the user's.
                    measureAway(html, true);
                }
            }
            // The group holding the note grows with it.
            GroupItem::refitParentOf(this);
            update();
        });
    }
    // The selection gizmo shows the selection; Qt's dashed frames must not.
    QStyleOptionGraphicsItem plain(*option);
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    if (!m_editing && NoteTextCache::isWanted(lineHeight() * levelOfDetail)) {
        // Letters this large are outlines filled anew on every frame: the
        // view draws them from a picture of the note, made once a scale.
        const NoteTextCache::Stamp stamp { document(), defaultTextColor().rgba(), boundingRect() };
        QStyleOptionGraphicsItem whole(plain);
        whole.exposedRect = stamp.rect;
        const NoteTextCache::Outcome outcome = NoteTextCache::paint(
            this, stamp, painter, [this, &whole](QPainter *onto) { QGraphicsTextItem::paint(onto, &whole, nullptr); });
        if (outcome != NoteTextCache::Outcome::NotUsed) {
            if (outcome == NoteTextCache::Outcome::Missing)
                paintBox(painter);
            if (outcome != NoteTextCache::Outcome::Drawn && !m_pictureFramePending) {
                // Its picture of this scale is made in a later frame; keys
                // and other events are answered in between.
                m_pictureFramePending = true;
                QTimer::singleShot(0, this, [this]() {
                    m_pictureFramePending = false;
                    update();
                });
            }
            paintFlash(painter);
            return;
        }
    } else {
        NoteTextCache::forget(this);
    }
    QGraphicsTextItem::paint(painter, &plain, widget);
    paintFlash(painter);
}

void NoteItem::paintFlash(QPainter *painter)
{
    if (m_flash <= 0.0f)
        return;
    QColor color = m_flashColor;
    color.setAlphaF(m_flash * 0.8f);
    // Measured in scene units: the ring grows from 10 to 130 as it fades.
    const qreal width = ((1.0 - m_flash) * 120.0 + 10.0) / scale();
    painter->save();
    painter->setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const qreal half = width / 2.0;
    painter->drawRect(boundingRect().adjusted(-half, -half, half, half));
    painter->restore();
}

NoteItem *NoteItem::clone() const
{
    auto *copy = new NoteItem(QString());
    // A copy of a note unchanged since it came from outside carries what
    // came, as the note does (it saves as it came); one still measured is
    // measured in turn. One that shows is within the budget: the copy is
    // read here, at once, and shows as the note does.
    if (m_measuring)
        copy->receiveHtml(m_sourceHtml);
    else if (!m_sourceHtml.isNull() && !document()->isModified())
        copy->fillFromHtml(m_sourceHtml);
    else
        copy->setBoundedHtml(toHtml());
    copy->setScale(scale());
    copy->setRotation(rotation());
    copy->setZValue(zValue());
    copy->m_placeholder = m_placeholder;
    copy->setDefaultTextColor(defaultTextColor());
    return copy;
}

void NoteItem::setBoundedHtml(const QString &html)
{
    ++m_measureTicket;
    QHash<QByteArray, QPixmap> pictures;
    if (const auto *shown = qobject_cast<NoteDocument *>(document()))
        pictures = shown->resources()->pictures();
    adopt(NoteMeasure::measure(html, cellAllowance(), NoteMeasure::budget(), pictures), html, false);
}

void NoteItem::measureAway(const QString &html, bool backgrounds)
{
    const int ticket = ++m_measureTicket;
    const qint64 cells = cellAllowance();
    QHash<QByteArray, QPixmap> pictures;
    if (const auto *shown = m_hasDocument ? qobject_cast<NoteDocument *>(document()) : nullptr)
        pictures = shown->resources()->pictures();
    const NoteMeasure::Budget budget = NoteMeasure::budget();
    QThread *here = thread();
    const std::shared_ptr<WorkerLink<NoteItem>> link = m_link;
    NoteMeasure::runAway([link, html, cells, budget, pictures, here, ticket, backgrounds]() {
        // A note deleted while it waited is not measured.
        if (!link->isAttached())
            return;
        auto result = std::make_shared<NoteMeasure::Result>(NoteMeasure::measure(html, cells, budget, pictures, here));
        link->post([result, html, ticket, backgrounds](NoteItem *note) {
            // Taken in its turn: the notes of a board come in together.
            NoteIntake::take([guarded = QPointer<NoteItem>(note), result, html, ticket, backgrounds]() {
                if (guarded && ticket == guarded->m_measureTicket)
                    guarded->adopt(std::move(*result), html, backgrounds);
            });
        });
    });
}

void NoteItem::adopt(NoteMeasure::Result result, const QString &html, bool backgrounds)
{
    NoteDocument *shown = result.document.release();
    if (!shown)
        return;
    // A received note has no document of its own to hand on.
    auto *old = m_hasDocument ? qobject_cast<NoteDocument *>(document()) : nullptr;
    if (!m_hasDocument) {
        m_hasDocument = true;
        setDefaultTextColor(NormalTextColor);
    }
    const bool wasModified = backgrounds && old && old->isModified();
    shown->setOwner(this);
    // Laid out here again: the lines laid out on another thread hold that
    // thread's fonts. What it costs was measured there.
    if (result.laidOutElsewhere)
        shown->markContentsDirty(0, shown->characterCount());
    if (old)
        shown->resources()->takeReserved(*old->resources());
    // Not an edit: the same note, or the note it was meant to be.
    m_showingBackgrounds = true;
    setDocument(shown);
    m_showingBackgrounds = false;
    m_savedCursor = QTextCursor();
    m_measuring = false;
    // Pictures that arrive after the note is up are laid out when it shows
    // (see paint).
    connect(shown, &NoteDocument::picturesArrived, this, [this]() { update(); });
    watchDocument();
    if (old)
        delete old->resources();
    const qint64 cells = NoteBounds::cellsOf(*shown);
    if (cells > m_cells && !NoteBounds::boardCells().tryReserve(cells - m_cells)) {
        // Other notes took the board's cells while this one was measured:
        // it shows its tables' text.
        adopt(NoteMeasure::textOnly(shown->toPlainText()), html, backgrounds);
        return;
    }
    m_cells = std::max(m_cells, cells);
    // Read again once its backgrounds are in (see paint).
    if (shown->resources()->pendingBackgrounds() > 0) {
        m_backgroundHtml = html;
        m_backgroundRevision = shown->revision();
    } else {
        m_backgroundHtml = QString();
    }
    shown->setModified(wasModified);
    Q_EMIT documentReplaced(this);
    GroupItem::refitParentOf(this);
    update();
}

void NoteItem::fillFromHtml(const QString &html)
{
    m_placeholder = false;
    setDefaultTextColor(NormalTextColor);
    m_sourceHtml = html;
    setBoundedHtml(html);
}

void NoteItem::receiveHtml(const QString &html)
{
    m_placeholder = false;
    setDefaultTextColor(NormalTextColor);
    m_sourceHtml = html;
    // Nothing shows until the note is measured: not even the placeholder.
    document()->setPlainText(QString());
    m_measuring = true;
    measureAway(html, false);
}

QString NoteItem::storedHtml() const
{
    if (m_measuring || (!m_sourceHtml.isNull() && !document()->isModified()))
        return m_sourceHtml;
    return NoteHtmlWriter::compact(*document());
}

void NoteItem::enterEditMode()
{
    // A note not measured yet has nothing to edit.
    if (m_editing || m_measuring)
        return;
    m_editing = true;
    setFlag(ItemIsMovable, false);
    setSelected(true);
    setTextInteractionFlags(Qt::TextEditorInteraction);
    setFocus(Qt::OtherFocusReason);
    if (m_placeholder) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(0);
        setTextCursor(cursor);
    }
    Q_EMIT editModeEntered(this);
}

void NoteItem::exitEditMode()
{
    if (!m_editing || !scene())
        return;
    m_editing = false;
    keepShapesOf(QTextBlock());
    setFlag(ItemIsMovable, !m_locked);
    setFlag(ItemIsSelectable, !m_locked);
    setTextInteractionFlags(Qt::NoTextInteraction);
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
    if (hasFocus())
        clearFocus();
    // The link hover may have left a hand or text cursor behind.
    unsetCursor();
    scene()->update();
    m_savedCursor = QTextCursor();
    Q_EMIT editModeExited(this);
}

void NoteItem::setLocked(bool locked)
{
    m_locked = locked;
    // An editing note stays fixed in place until it leaves edit mode.
    setFlag(ItemIsMovable, !locked && !m_editing);
    setFlag(ItemIsSelectable, !locked);
    if (locked && m_editing)
        exitEditMode();
}

void NoteItem::flash(const QColor &color)
{
    m_flash = 1.0f;
    m_flashColor = color;
    update();
}

void NoteItem::advance(int phase)
{
    if (phase == 0 || m_flash <= 0.0f)
        return;
    m_flash = std::max(0.0f, m_flash - FlashStep);
    update();
}

// ---- Formatting ------------------------------------------------------------

void NoteItem::finishFormat(const QTextCharFormat &format)
{
    if (applyFormat(format))
        Q_EMIT formatChanged();
}

void NoteItem::setFontFamily(const QFont &font)
{
    QTextCharFormat format;
    format.setFontFamilies(QStringList { font.family() });
    finishFormat(format);
}

void NoteItem::setFontSize(int size)
{
    // No size past what a note's stored HTML keeps.
    size = std::clamp(size, 1, NoteBounds::MaxLength);
    setScale(1.0);
    QTextCharFormat format;
    format.setFontPointSize(qreal(size));
    finishFormat(format);
}

void NoteItem::setBold(bool bold)
{
    QTextCharFormat format;
    format.setFontWeight(bold ? 700 : 400);
    finishFormat(format);
}

void NoteItem::setItalic(bool italic)
{
    QTextCharFormat format;
    format.setFontItalic(italic);
    finishFormat(format);
}

void NoteItem::setUnderline(bool underline)
{
    QTextCharFormat format;
    format.setUnderlineStyle(underline ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
    finishFormat(format);
}

void NoteItem::setStrikeOut(bool strikeOut)
{
    QTextCharFormat format;
    format.setFontStrikeOut(strikeOut);
    finishFormat(format);
}

void NoteItem::setTextColor(const QColor &color)
{
    QTextCharFormat format;
    format.setForeground(QBrush(color));
    finishFormat(format);
}

void NoteItem::setHighlightColor(const QColor &color)
{
    QTextCharFormat format;
    format.setBackground(QBrush(color));
    finishFormat(format);
}

bool NoteItem::applyFormat(const QTextCharFormat &format)
{
    // A saved cursor on a document this note no longer shows would format
    // text nobody sees; it counts as none.
    if (!m_savedCursor.isNull() && m_savedCursor.document() != document())
        m_savedCursor = QTextCursor();

    qCDebug(lcVesk) << "NoteItem: applying format. locked selection:" << m_savedCursor.hasSelection()
                    << "current selection:" << textCursor().hasSelection() << "isEditMode:" << m_editing;

    QTextCursor working = m_savedCursor.isNull() ? textCursor() : m_savedCursor;
    // Formatting what is typed next lays nothing out.
    if ((working.hasSelection() || !m_editing) && !admitsFormat(working, format))
        return false;
    if (working.hasSelection() || m_editing) {
        if (working.hasSelection())
            qCDebug(lcVesk) << "NoteItem: Applying to selection";
        else
            qCDebug(lcVesk) << "NoteItem: No selection in edit mode, applying to future inputs";
        // Without a selection this sets the format of the text typed next.
        working.mergeCharFormat(format);
        setTextCursor(working);
        if (!m_savedCursor.isNull())
            m_savedCursor = working;
    } else {
        qCDebug(lcVesk) << "NoteItem: No selection in selection mode, applying to whole note";
        QTextCursor all = textCursor();
        all.select(QTextCursor::Document);
        all.mergeCharFormat(format);
    }

    document()->markContentsDirty(0, document()->characterCount());
    update();
    if (scene())
        scene()->update();
    return true;
}

bool NoteItem::admitsFormat(const QTextCursor &cursor, const QTextCharFormat &format)
{
    // Judged on a copy, formatted as the note would be: read without
    // resources and never laid out.
    const std::unique_ptr<QTextDocument> copy(document()->clone());
    QTextCursor target(copy.get());
    if (cursor.hasSelection()) {
        target.setPosition(cursor.selectionStart());
        target.setPosition(cursor.selectionEnd(), QTextCursor::KeepAnchor);
    } else {
        target.select(QTextCursor::Document);
    }
    target.mergeCharFormat(format);
    QString why;
    if (!NoteBounds::fits(*copy, std::max(cellAllowance(), NoteBounds::cellsOf(*copy))))
        why = QStringLiteral("the note would be taller than a note can be");
    else if (const qint64 length = storedLength(*copy); length > MaxStoredLength && length > storedLength(*document()))
        why = QStringLiteral("the note would be longer than a board can save");
    if (why.isEmpty())
        return true;
    notify(QStringLiteral("The format was not applied: %1").arg(why));
    return false;
}

void NoteItem::mergeFormat(const QTextCharFormat &format)
{
    QTextCursor cursor = textCursor();
    if (!admitsFormat(cursor, format))
        return;
    if (cursor.hasSelection()) {
        cursor.mergeCharFormat(format);
    } else {
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        all.mergeCharFormat(format);
    }
    setTextCursor(cursor);
}

QTextCharFormat NoteItem::currentCharFormat() const { return textCursor().charFormat(); }

QColor NoteItem::highlightColor() const
{
    // Character merges never reach the first block's own character format
    // (only typing into an empty first line or stored HTML set it), so a
    // highlight given to the text is read from its first character.
    const QTextBlock first = document()->begin();
    if (first.charFormat().hasProperty(QTextFormat::BackgroundBrush))
        return first.charFormat().background().color();
    QTextCursor cursor(document());
    if (cursor.movePosition(QTextCursor::NextCharacter))
        return cursor.charFormat().background().color();
    return QBrush().color();
}

void NoteItem::toggleCheckbox()
{
    // A box added to the placeholder belongs to the note's real text.
    clearPlaceholder();
    QTextCursor cursor = selectLine(textCursor());
    const QString line = cursor.selectedText();
    cursor.movePosition(QTextCursor::StartOfLine);
    cursor.beginEditBlock();
    if (line.startsWith(OpenBox)) {
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 2);
        cursor.insertText(TickedBox);
    } else if (line.startsWith(TickedBox)) {
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 2);
        cursor.removeSelectedText();
    } else {
        cursor.insertText(OpenBox);
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
}

// ---- Links -----------------------------------------------------------------

QTextCursor NoteItem::cursorForPosition(const QPointF &pos) const
{
    // Item coordinates are the document layout's coordinates (the layout
    // already places the text inside the margin).
    const int position = document()->documentLayout()->hitTest(pos, Qt::FuzzyHit);
    QTextCursor cursor(document());
    cursor.setPosition(std::max(0, position));
    return cursor;
}

QString NoteItem::linkAt(const QPointF &pos) const
{
    const QTextCursor cursor = cursorForPosition(pos);
    const QString text = cursor.block().text();
    const int position = cursor.positionInBlock();
    QRegularExpressionMatchIterator matches = linkPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart() <= position && match.capturedEnd() >= position)
            return match.captured(0);
    }
    return QString();
}

void NoteItem::showLinkUnder(const QPointF &pos, const QPoint &screenPos)
{
    const QString link = linkAt(pos);
    if (link.isEmpty()) {
        setCursor(Qt::IBeamCursor);
        QToolTip::hideText();
    } else {
        setCursor(Qt::PointingHandCursor);
        QToolTip::showText(screenPos, QStringLiteral("Ctrl + Click to open ") + link);
    }
}

// ---- Mouse -----------------------------------------------------------------

void NoteItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (!m_editing) {
        QGraphicsItem::mousePressEvent(event);
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        const QString link = linkAt(event->pos());
        if (!link.isEmpty()) {
            QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
            event->accept();
            return;
        }
    }
    QGraphicsTextItem::mousePressEvent(event);
}

void NoteItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (!m_editing) {
        QGraphicsItem::mouseMoveEvent(event);
        return;
    }
    showLinkUnder(event->pos(), event->screenPos());
    QGraphicsTextItem::mouseMoveEvent(event);
}

void NoteItem::hoverMoveEvent(QGraphicsSceneHoverEvent *event)
{
    // Plain hovering (no button held) arrives here, not in mouseMoveEvent.
    if (m_editing)
        showLinkUnder(event->pos(), event->screenPos());
    QGraphicsTextItem::hoverMoveEvent(event);
}

void NoteItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (!m_editing) {
        QGraphicsItem::mouseReleaseEvent(event);
        return;
    }
    // The middle button belongs to the board's view, which pans with it and
    // passes none of it on: it pastes nothing into a note. Were a release
    // to reach the note anyway, the text control would paste the selection
    // unbounded.
    if (event->button() == Qt::MiddleButton) {
        event->ignore();
        return;
    }
    QGraphicsTextItem::mouseReleaseEvent(event);
}

void NoteItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    if (!m_editing && event->button() == Qt::LeftButton) {
        enterEditMode();
        setTextCursor(cursorForPosition(event->pos()));
        event->accept();
        return;
    }
    QGraphicsTextItem::mouseDoubleClickEvent(event);
}

void NoteItem::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    if (m_editing) {
        event->ignore();
        return;
    }
    auto *board = qobject_cast<CanvasScene *>(scene());
    ContextMenuManager *manager = board ? board->contextMenuManager() : nullptr;
    if (!manager) {
        event->ignore();
        return;
    }
    event->accept();
    const std::unique_ptr<QMenu> menu(manager->createNoteMenu(this));
    if (!menu)
        return;
    // The menu's own actions may delete this note while it runs: nothing of
    // the note is touched after exec.
    menu->exec(event->screenPos());
}

// ---- Keys, text input, drops -------------------------------------------------

void NoteItem::clearPlaceholder()
{
    if (!m_placeholder)
        return;
    m_placeholder = false;
    // The placeholder is no text of the user's: removing it is no undo step,
    // and nothing before it can be undone into the real text.
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor = textCursor();
    cursor.select(QTextCursor::Document);
    QTextCharFormat format = cursor.charFormat();
    cursor.removeSelectedText();
    format.setForeground(NormalTextColor);
    cursor.setCharFormat(format);
    document()->setUndoRedoEnabled(true);
    setTextCursor(cursor);
    // Text that carries no colour of its own (typed into an emptied note,
    // pasted as rich text) must not come out in the placeholder's grey.
    setDefaultTextColor(NormalTextColor);
}

void NoteItem::pasteWithLinks(const QString &text)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    const auto insertPlain = [&cursor](const QString &piece) {
        QTextCharFormat format = cursor.charFormat();
        format.setAnchor(false);
        format.clearProperty(QTextFormat::AnchorHref);
        format.setForeground(NormalTextColor);
        format.setUnderlineStyle(QTextCharFormat::NoUnderline);
        cursor.insertText(piece, format);
    };
    qsizetype last = 0;
    QRegularExpressionMatchIterator matches = pastePattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart() > last)
            insertPlain(text.mid(last, match.capturedStart() - last));
        QTextCharFormat format = cursor.charFormat();
        format.setAnchor(true);
        format.setAnchorHref(match.captured(0));
        format.setForeground(LinkColor);
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        cursor.insertText(match.captured(0), format);
        last = match.capturedEnd();
    }
    if (last < text.size())
        insertPlain(text.mid(last));
    cursor.endEditBlock();
    setTextCursor(cursor);
}

bool NoteItem::continueCheckboxList()
{
    QTextCursor cursor = selectLine(textCursor());
    const QString line = cursor.selectedText();
    if (!hasCheckbox(line))
        return false;
    cursor.beginEditBlock();
    if (line.mid(2).trimmed().isEmpty()) {
        // Enter on an empty item ends the list.
        cursor.movePosition(QTextCursor::StartOfLine);
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 2);
        cursor.removeSelectedText();
    } else {
        cursor.movePosition(QTextCursor::EndOfLine);
        cursor.insertBlock();
        cursor.insertText(OpenBox);
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    return true;
}

void NoteItem::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool pasteLinks = event->key() == Qt::Key_V && (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier);
    QClipboard *clipboard = QGuiApplication::clipboard();

    // A paste into the placeholder replaces it, whichever key pastes; left
    // in place, the pasted text would be wiped by the next key.
    if (m_placeholder && clipboard && (pasteLinks || event->matches(QKeySequence::Paste))) {
        const QMimeData *data = clipboard->mimeData();
        if (data && (!data->text().isEmpty() || data->hasHtml()))
            clearPlaceholder();
    }

    if (pasteLinks && clipboard) {
        pasteWithLinks(admittedText(clipboard->text(), false, MaxStoredLength - storedLength(*document())));
        event->accept();
        return;
    }

    if (m_placeholder && event->key() != Qt::Key_Escape && !event->text().isEmpty())
        clearPlaceholder();

    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // What the key types, as the text control takes it: printable text, a
    // tab, a new paragraph (with a checkbox, at the most).
    QString typed;
    if (m_editing && enter)
        typed = QStringLiteral("\n") + OpenBox;
    else if (m_editing && !event->text().isEmpty()
        && (event->text().at(0).isPrint() || event->text().at(0) == QLatin1Char('\t')))
        typed = event->text();
    // A note as long as a board can save takes no more: told now, not at
    // the next save.
    if (!typed.isEmpty() && !admitsTyping(typed)) {
        event->accept();
        return;
    }

    if (enter) {
        m_typing = !typed.isEmpty();
        const bool continued = continueCheckboxList();
        m_typing = false;
        if (continued) {
            event->accept();
            return;
        }
    }

    if (event->key() == Qt::Key_Escape) {
        exitEditMode();
        event->accept();
        return;
    }

    if (m_editing && clipboard && event->matches(QKeySequence::Paste)) {
        // As the text control picks the clipboard for the key.
        const bool selection = clipboard->supportsSelection()
            && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Insert;
        pasteBounded(clipboard->mimeData(selection ? QClipboard::Selection : QClipboard::Clipboard));
        event->accept();
        return;
    }

    const Deletion deletion = typed.isEmpty() ? admitsDeletion(event) : Deletion::None;
    if (deletion == Deletion::Refused) {
        event->accept();
        return;
    }
    m_typing = !typed.isEmpty() || deletion == Deletion::Counted;
    keepShapesOf(textCursor().block());
    QGraphicsTextItem::keyPressEvent(event);
    m_typing = false;
}

void NoteItem::inputMethodEvent(QInputMethodEvent *event)
{
    if (m_editing && !event->commitString().isEmpty() && !admitsTyping(event->commitString())) {
        event->accept();
        return;
    }
    if (m_editing && (!event->commitString().isEmpty() || !event->preeditString().isEmpty()))
        clearPlaceholder();
    m_typing = !event->commitString().isEmpty();
    keepShapesOf(textCursor().block());
    QGraphicsTextItem::inputMethodEvent(event);
    m_typing = false;
}

std::unique_ptr<QMimeData> NoteItem::admitted(
    const QMimeData *data, const QTextDocument *provider, QTextDocumentFragment *fragment)
{
    // What the note's tables hold already stays; the rest of its allowance
    // is what the data may bring.
    const qint64 cells = std::max<qint64>(0, cellAllowance() - NoteBounds::cellsOf(*document()));
    std::unique_ptr<QMimeData> substitute = boundedSubstitute(data, cells);
    const QMimeData *read = substitute ? substitute.get() : data;
    const qint64 room = MaxStoredLength - storedLength(*document());
    // How tall the note is already.
    const qreal present = NoteBounds::extentOf(*document());
    QString text;
    bool tooLong = false;
    if (isRich(read)) {
        // HTML far longer than the room is not read at all: the reading
        // alone would hold the window.
        const qint64 source
            = read->hasHtml() ? read->html().size() : read->data(QStringLiteral("application/x-qrichtext")).size();
        if (source > 4 * MaxStoredLength) {
            text = read->text();
            // Markup alone gives its text, taken without reading it whole.
            if (text.isEmpty())
                text = NoteBounds::plainTextOf(read->hasHtml()
                        ? read->html()
                        : QString::fromUtf8(read->data(QStringLiteral("application/x-qrichtext"))));
            tooLong = true;
        } else {
            // What the control will read, read here first without asking for
            // any resource.
            const QTextDocumentFragment readFragment = fragmentOf(read, provider);
            UnreadDocument copy;
            QTextCursor(&copy).insertFragment(readFragment);
            QString why;
            if (!NoteBounds::fits(copy, cells, present)) {
                qWarning() << "NoteItem: markup past the note's limits came in; only its text is taken";
                text = copy.toPlainText();
            } else if (!NoteMeasure::withinBudget(copy, NoteMeasure::budget(), &why)) {
                qWarning().noquote() << QStringLiteral("NoteItem: markup past the note's budget (%1) came in; only "
                                                       "its text is taken")
                                            .arg(why);
                text = copy.toPlainText();
            } else if (storedLength(copy) > room) {
                text = copy.toPlainText();
                tooLong = true;
            } else {
                if (fragment)
                    *fragment = readFragment;
                return substitute;
            }
        }
    } else {
        text = read->text();
    }
    const QString admitted = admittedText(text, tooLong, room);
    if (!isRich(read) && admitted == text)
        return substitute;
    auto plain = std::make_unique<QMimeData>();
    plain->setText(admitted);
    return plain;
}

qint64 NoteItem::paragraphCost(const QTextBlockFormat &block, const QTextCharFormat &characters) const
{
    // Measured rather than reckoned: a paragraph writes its characters'
    // formats again (a size, a colour) around its text.
    UnreadDocument probe;
    probe.setDefaultFont(document()->defaultFont());
    QTextCursor cursor(&probe);
    cursor.setBlockFormat(block);
    cursor.insertText(QStringLiteral("x"), characters);
    const qint64 one = storedLength(probe);
    // An empty paragraph writes its formats in its own markup, and a line
    // break in place of text.
    cursor.insertText(QStringLiteral("\n"), characters);
    const qint64 empty = storedLength(probe) - one;
    cursor.insertText(QStringLiteral("x"), characters);
    return std::max(empty, storedLength(probe) - one - 1);
}

QString NoteItem::admittedText(QString text, bool tooLong, qint64 room)
{
    bool marksCut = false;
    text = NoteText::withBoundedMarks(text, &marksCut);
    if (marksCut)
        qWarning() << "NoteItem: combining marks past" << NoteText::MaxMarks << "on one character were left out";
    // Each line of it becomes a paragraph in the caret's formats.
    const QTextCursor caret = textCursor();
    const qint64 paragraph = paragraphCost(caret.blockFormat(), caret.charFormat());
    tooLong = tooLong || NoteText::storedCost(text, paragraph) > room;
    if (tooLong && !text.isEmpty()) {
        const QString start = NoteText::startThatFits(text, std::max<qint64>(0, room), paragraph);
        notify(start.isEmpty()
                ? QStringLiteral("Nothing was pasted: the note is as long as a board can save")
                : QStringLiteral("Only the first %L1 of %L2 characters were pasted: a note holds no more than a "
                                 "board can save")
                      .arg(start.size())
                      .arg(text.size()));
        text = start;
    }
    // Plain text takes the caret's formats, a paragraph for each line.
    const QString fitting = NoteBounds::plainTextThatFits(
        text, *document(), caret.blockFormat(), caret.charFormat(), NoteBounds::extentOf(*document()));
    if (fitting != text)
        qWarning() << "NoteItem: the lines of a paste past what the note can lay out are joined";
    return fitting;
}

void NoteItem::setPastedText(const QString &text, int pointSize)
{
    m_placeholder = false;
    setDefaultTextColor(NormalTextColor);
    QTextCharFormat format;
    format.setFontPointSize(qreal(pointSize));
    // The text is bounded in the size it will show in, and takes that size
    // before anything of it is laid out.
    document()->setLayoutEnabled(false);
    document()->setPlainText(QString());
    QTextCursor cursor(document());
    cursor.setCharFormat(format);
    setTextCursor(cursor);
    // Room for the text beside what the empty note writes, and the markup
    // of its first paragraph (each further one is counted with its break).
    constexpr qint64 ParagraphMarkup = 512;
    const QString admitted = admittedText(text, false, MaxStoredLength - storedLength(*document()) - ParagraphMarkup);
    cursor.insertText(admitted, format);
    document()->setLayoutEnabled(true);
    document()->clearUndoRedoStacks();
    setTextCursor(QTextCursor(document()));
}

void NoteItem::pasteBounded(const QMimeData *data)
{
    if (!data)
        return;
    QTextDocumentFragment fragment;
    const std::unique_ptr<QMimeData> substitute = admitted(data, document(), &fragment);
    const QMimeData *read = substitute ? substitute.get() : data;
    if (fragment.isEmpty() && (isRich(read) || read->hasText()))
        fragment = fragmentOf(read, document());
    if (fragment.isEmpty())
        return;
    if (isRich(read)) {
        measurePaste(htmlOf(read), textCursor(), fragment);
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.insertFragment(fragment);
    setTextCursor(cursor);
    holdCells();
}

void NoteItem::measurePaste(const QString &html, const QTextCursor &at, const QTextDocumentFragment &fragment)
{
    const int ticket = ++m_pasteTicket;
    m_pendingPastes[ticket] = PendingPaste { at, fragment };
    const qint64 cells = std::max<qint64>(0, cellAllowance() - NoteBounds::cellsOf(*document()));
    const qreal present = NoteBounds::extentOf(*document());
    const QFont font = document()->defaultFont();
    // Formats of their own: a format shares what it caches (its font) with
    // its copies, and the note's are read here meanwhile.
    QTextBlockFormat block;
    block.merge(at.blockFormat());
    QTextCharFormat characters;
    characters.merge(at.charFormat());
    const NoteMeasure::Budget budget = NoteMeasure::budget();
    const std::shared_ptr<WorkerLink<NoteItem>> link = m_link;
    NoteMeasure::runAway([link, ticket, html, font, block, characters, cells, present, budget]() {
        // A note deleted while it waited is not measured.
        if (!link->isAttached())
            return;
        const QString why = NoteMeasure::measureInsertion(html, font, block, characters, cells, present, budget);
        link->post([ticket, why](NoteItem *note) { note->finishPaste(ticket, why); });
    });
}

void NoteItem::finishPaste(int ticket, const QString &why)
{
    const auto found = m_pendingPastes.find(ticket);
    if (found == m_pendingPastes.end())
        return;
    PendingPaste paste = std::move(found->second);
    m_pendingPastes.erase(found);
    if (paste.at.isNull() || paste.at.document() != document()) {
        notify(QStringLiteral("The paste was not taken: the note changed while it was measured"));
        return;
    }
    // The text goes where it was pasted or dropped, whatever was typed
    // meanwhile; the caret follows it when it stood there.
    const bool caretThere = textCursor().position() == paste.at.position();
    QTextCursor cursor = paste.at;
    if (why.isEmpty()) {
        cursor.insertFragment(paste.fragment);
    } else {
        qWarning().noquote()
            << QStringLiteral("NoteItem: markup past the note's budget (%1) came in; only its text is taken").arg(why);
        const qint64 room = MaxStoredLength - storedLength(*document());
        cursor.insertFragment(
            QTextDocumentFragment::fromPlainText(admittedText(paste.fragment.toPlainText(), false, room)));
    }
    if (m_editing && caretThere)
        setTextCursor(cursor);
    holdCells();
    update();
}

void NoteItem::dropEvent(QGraphicsSceneDragDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (m_editing && data && (!data->text().isEmpty() || data->hasHtml()))
        clearPlaceholder();
    const UnreadDocument unread;
    QTextDocumentFragment fragment;
    const std::unique_ptr<QMimeData> substitute = m_editing && data ? admitted(data, &unread, &fragment) : nullptr;
    const QMimeData *read = substitute ? substitute.get() : data;
    // Rich text from another program is measured first, and goes in where
    // it was dropped once it is known to cost what a note may. A drag
    // within the board brings what a note shows already.
    if (m_editing && read && isRich(read) && !event->source()) {
        if (fragment.isEmpty())
            fragment = fragmentOf(read, document());
        // The text control only lets go of its drop caret.
        QMimeData nothing;
        event->setMimeData(&nothing);
        QGraphicsTextItem::dropEvent(event);
        event->setMimeData(data);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (!fragment.isEmpty())
            measurePaste(htmlOf(read), cursorForPosition(event->pos()), fragment);
        return;
    }
    if (!substitute) {
        QGraphicsTextItem::dropEvent(event);
    } else {
        // The same drop, bounded.
        event->setMimeData(substitute.get());
        QGraphicsTextItem::dropEvent(event);
        event->setMimeData(data);
    }
    holdCells();
}

// ---- Focus and item changes --------------------------------------------------

void NoteItem::focusInEvent(QFocusEvent *event)
{
    // Back from the formatting tools: the live cursor is the one to format
    // again. A cursor saved on the way out would otherwise keep taking the
    // formats after the user has moved on to other text.
    m_savedCursor = QTextCursor();
    QGraphicsTextItem::focusInEvent(event);
}

void NoteItem::focusOutEvent(QFocusEvent *event)
{
    QGraphicsTextItem::focusOutEvent(event);
    if (!m_editing)
        return;
    // A popup without a focus widget of its own (a menu) leaves the focus
    // widget where it was: the open popup itself tells.
    if (isFormattingTool(QApplication::focusWidget()) || QApplication::activePopupWidget())
        m_savedCursor = textCursor();
    else
        exitEditMode();
}

QVariant NoteItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    switch (change) {
    case ItemScaleChange: {
        const qreal requested = value.toDouble();
        if (std::isnan(requested))
            return scale();
        return std::clamp(requested, MinScale, MaxScale);
    }
    case ItemSelectedChange:
        if (!value.toBool() && m_editing && scene()) {
            // Leave edit mode once the deselection has been delivered; the
            // timer dies with the note.
            QTimer::singleShot(0, this, [this]() { exitEditMode(); });
        }
        break;
    case ItemPositionHasChanged:
    case ItemRotationHasChanged:
    case ItemScaleHasChanged:
        GroupItem::refitParentOf(this);
        break;
    default:
        break;
    }
    return QGraphicsTextItem::itemChange(change, value);
}
