// SPDX-License-Identifier: MIT
#include "ui/panels/TextFormatToolbar.h"

#include "ui/TimedToolTipFilter.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>
#include <QTextCharFormat>
#include <QToolButton>

namespace {

const char *const ToolbarStyle
    = "QWidget { background: rgba(30, 30, 30, 240); border-radius: 6px; border: 1px solid rgba(255, 255, 255, 0.1); }"
      "QPushButton, QToolButton { background: transparent; color: #e0e0e0; border: none; border-radius: 4px; "
      "padding: 4px; font-family: 'Segoe UI'; font-weight: bold; }"
      "QPushButton:hover, QToolButton:hover { background: rgba(255, 255, 255, 0.1); }"
      "QPushButton:checked, QToolButton:checked { background: rgba(100, 150, 255, 0.3); color: #ffffff; }"
      "QFontComboBox, QComboBox { background: rgba(50, 50, 50, 200); color: #e0e0e0; "
      "border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 4px; padding: 2px 4px; }"
      "QFontComboBox:hover, QComboBox:hover { background: rgba(60, 60, 60, 200); }"
      "QFontComboBox::drop-down, QComboBox::drop-down { border: none; }"
      "QComboBox QAbstractItemView { background: #2a2a2a; color: #e0e0e0; "
      "selection-background-color: rgba(100, 150, 255, 0.3); border: 1px solid #454545; }";

const char *const SizeEntries[] = { "8", "9", "10", "11", "12", "14", "16", "18", "20", "24", "28", "32", "48", "72" };

// The drop-down list of a box, watched for the pointer's moves over its entries.
QAbstractItemView *watchList(QComboBox *box, QObject *filter)
{
    QAbstractItemView *list = box->view();
    list->setMouseTracking(true);
    list->viewport()->setMouseTracking(true);
    list->viewport()->installEventFilter(filter);
    return list;
}

} // namespace

TextFormatToolbar::TextFormatToolbar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TextFormatToolbar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setupUi();
    setStyleSheet(QString::fromLatin1(ToolbarStyle));
}

void TextFormatToolbar::setupUi()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    m_fontBox = new QFontComboBox(this);
    m_fontBox->setEditable(true);
    // A name typed into the box is looked up, never added to the list of fonts.
    m_fontBox->setInsertPolicy(QComboBox::NoInsert);
    m_fontBox->setCurrentFont(QFont(QStringLiteral("Segoe UI")));
    m_fontBox->setMinimumWidth(100);
    m_fontBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    TimedToolTipFilter::install(m_fontBox);
    layout->addWidget(m_fontBox);

    m_sizeBox = new QComboBox(this);
    m_sizeBox->setEditable(true);
    m_sizeBox->setInsertPolicy(QComboBox::NoInsert);
    m_sizeBox->setValidator(new QIntValidator(1, MaxFontSize, m_sizeBox));
    // No inline completion: it would turn "1" into "10", and fill an empty
    // field with the first entry when a refused letter is typed.
    m_sizeBox->setCompleter(nullptr);
    for (const char *entry : SizeEntries)
        m_sizeBox->addItem(QString::fromLatin1(entry));
    showSizeText(QStringLiteral("16"));
    m_sizeBox->setMinimumWidth(75);
    m_sizeBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    TimedToolTipFilter::install(m_sizeBox);
    layout->addWidget(m_sizeBox);

    m_fontList = watchList(m_fontBox, this);
    m_sizeList = watchList(m_sizeBox, this);

    layout->addSpacing(8);
    m_boldButton = createToolButton(QStringLiteral("B"), QStringLiteral("Bold"));
    m_italicButton = createToolButton(QStringLiteral("I"), QStringLiteral("Italic"));
    m_underlineButton = createToolButton(QStringLiteral("U"), QStringLiteral("Underline"));
    m_strikeButton = createToolButton(QStringLiteral("S"), QStringLiteral("Strike-through"));
    for (QToolButton *button : { m_boldButton, m_italicButton, m_underlineButton, m_strikeButton }) {
        button->setCheckable(true);
        layout->addWidget(button);
    }

    layout->addSpacing(8);
    m_colorButton = createToolButton(QStringLiteral("A"), QStringLiteral("Text Color"));
    m_bgColorButton = createToolButton(QStringLiteral("Bg"), QStringLiteral("Background Color"));
    layout->addWidget(m_colorButton);
    layout->addWidget(m_bgColorButton);

    layout->addSpacing(8);
    m_checkboxButton = createToolButton(QStringLiteral("\u2610"), QStringLiteral("Insert Checkbox"));
    layout->addWidget(m_checkboxButton);

    connect(m_fontBox, &QFontComboBox::currentFontChanged, this, [this](const QFont &font) {
        if (!m_updating)
            Q_EMIT fontFamilyChanged(font);
    });
    connect(m_fontBox->lineEdit(), &QLineEdit::returnPressed, this, [this]() {
        if (!m_updating)
            Q_EMIT fontFamilyChanged(m_fontBox->currentFont());
    });
    // activated: only the user's choice of an entry, never a format being shown.
    connect(m_sizeBox, &QComboBox::activated, this, &TextFormatToolbar::onSizeActivated);
    connect(m_sizeBox->lineEdit(), &QLineEdit::returnPressed, this, &TextFormatToolbar::onSizeReturnPressed);
    const auto guarded = [this](void (TextFormatToolbar::*signal)(bool)) {
        return [this, signal](bool checked) {
            if (!m_updating)
                Q_EMIT(this->*signal)(checked);
        };
    };
    connect(m_boldButton, &QToolButton::toggled, this, guarded(&TextFormatToolbar::boldToggled));
    connect(m_italicButton, &QToolButton::toggled, this, guarded(&TextFormatToolbar::italicToggled));
    connect(m_underlineButton, &QToolButton::toggled, this, guarded(&TextFormatToolbar::underlineToggled));
    connect(m_strikeButton, &QToolButton::toggled, this, guarded(&TextFormatToolbar::strikeToggled));
    connect(m_colorButton, &QToolButton::clicked, this, &TextFormatToolbar::colorRequested);
    connect(m_bgColorButton, &QToolButton::clicked, this, &TextFormatToolbar::bgColorRequested);
    connect(m_checkboxButton, &QToolButton::clicked, this, &TextFormatToolbar::checkboxInserted);

    // Only the boxes' text fields may take the keyboard: a click anywhere
    // else must leave the edited note focused, with its selection.
    const QList<QWidget *> children = findChildren<QWidget *>(QString(), Qt::FindChildrenRecursively);
    for (QWidget *child : children) {
        if (!qobject_cast<QLineEdit *>(child))
            child->setFocusPolicy(Qt::NoFocus);
    }
    // A box's field hands the focus to its box, which the rule above keeps
    // from taking a click: a click into a field gives its box the focus here.
    m_fontBox->lineEdit()->installEventFilter(this);
    m_sizeBox->lineEdit()->installEventFilter(this);
}

QToolButton *TextFormatToolbar::createToolButton(const QString &text, const QString &toolTip)
{
    auto *button = new QToolButton(this);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setFixedSize(32, 32);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    TimedToolTipFilter::install(button);
    return button;
}

void TextFormatToolbar::onSizeActivated(int index)
{
    if (m_updating)
        return;
    const int size = m_sizeBox->itemText(index).toInt();
    if (size > 0)
        Q_EMIT fontSizeChanged(size);
}

void TextFormatToolbar::onSizeReturnPressed()
{
    if (m_updating)
        return;
    const QString text = m_sizeBox->currentText();
    const int size = text.toInt();
    if (size > 0)
        Q_EMIT fontSizeChanged(size);
    // Once confirmed, the text is what the box stands on: leaving the field
    // later must not activate the matching entry a second time.
    m_updating = true;
    showSizeText(text);
    m_updating = false;
}

void TextFormatToolbar::showSizeText(const QString &text)
{
    // The box's current entry follows the text it shows (none for a size
    // that is not in the list). An entry left behind would be activated by
    // the box itself as soon as the field loses the focus, announcing a size
    // nobody chose.
    m_sizeBox->setCurrentIndex(m_sizeBox->findText(text));
    m_sizeBox->setEditText(text);
}

void TextFormatToolbar::updateFromFormat(const QTextCharFormat &format)
{
    m_updating = true;
    m_fontBox->setCurrentFont(format.font());
    const qreal pointSize = format.fontPointSize();
    showSizeText(pointSize > 0 ? QString::number(static_cast<int>(pointSize)) : QString::number(FallbackFontSize));
    m_boldButton->setChecked(format.fontWeight() == 700);
    m_italicButton->setChecked(format.fontItalic());
    m_underlineButton->setChecked(format.fontUnderline());
    m_strikeButton->setChecked(format.fontStrikeOut());
    m_updating = false;
}

void TextFormatToolbar::updateColorIndicator(const QColor &color)
{
    if (!m_colorButton)
        return;
    QPixmap swatch(16, 16);
    swatch.fill(color);
    m_colorButton->setIcon(QIcon(swatch));
}

bool TextFormatToolbar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (QComboBox *box : { static_cast<QComboBox *>(m_fontBox), m_sizeBox }) {
            if (watched == box->lineEdit() && !box->hasFocus())
                box->setFocus(Qt::MouseFocusReason);
        }
    }
    const bool onFonts = m_fontList && watched == m_fontList->viewport();
    const bool onSizes = m_sizeList && watched == m_sizeList->viewport();
    if (onFonts || onSizes) {
        if (event->type() == QEvent::MouseMove) {
            QAbstractItemView *list = onFonts ? m_fontList : m_sizeList;
            const QModelIndex index = list->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            if (index.isValid()) {
                const QString text = index.data(Qt::DisplayRole).toString();
                if (onFonts)
                    Q_EMIT fontFamilyPreview(QFont(text));
                else
                    Q_EMIT fontSizePreview(text.toInt());
            }
        } else if (event->type() == QEvent::Leave) {
            Q_EMIT previewReset();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TextFormatToolbar::paintEvent(QPaintEvent *)
{
    // Lets the style sheet draw the toolbar's own background, border and radius.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// The toolbar floats over the board: a press between its controls is its own
// and must not select, deselect or drag anything beneath it.
void TextFormatToolbar::mousePressEvent(QMouseEvent *event) { event->accept(); }

void TextFormatToolbar::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }

void TextFormatToolbar::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

// Keys the text fields leave alone (Escape, arrows, shortcuts of the board)
// are not the board's either.
void TextFormatToolbar::keyPressEvent(QKeyEvent *event) { event->accept(); }
