// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QAbstractItemView;
class QComboBox;
class QFontComboBox;
class QTextCharFormat;
class QToolButton;

// The small dark strip that floats over the board while a note is edited:
// font family, font size, bold, italic, underline, strike-out, text colour,
// highlight colour and a checkbox. It knows nothing of notes: it reports what
// the user does through its signals and shows a character format it is given
// (updateFromFormat), which emits none of them.
//
// Only the text fields of the two boxes take keyboard focus; every other
// control is NoFocus, so clicking a button leaves the edited note focused with
// its selection. The main window's focus rule and the note's own focus
// handling recognise the toolbar by its object name, "TextFormatToolbar".
//
// Hovering over an entry of the open family or size list announces it at once
// (fontFamilyPreview, fontSizePreview); leaving the list announces
// previewReset. Presses on the toolbar's own background are taken here, so
// they never reach the board beneath.
//
// The size box takes whole numbers from 1 to MaxFontSize; it adds nothing
// typed to its list, and only a size the user chose (an entry, or a number
// typed and confirmed with Enter) is announced.
class TextFormatToolbar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MaxFontSize = 999;
    // Shown in the size box for a format that carries no size.
    static constexpr int FallbackFontSize = 12;

    explicit TextFormatToolbar(QWidget *parent = nullptr);

    // Shows the format in the controls: family, size (truncated; "12" without
    // one), B exactly at weight 700, I, U and S. Emits none of the toolbar's
    // signals. The text colour button is not touched.
    void updateFromFormat(const QTextCharFormat &format);
    // Shows a 16 x 16 swatch of the colour, alpha included, on the text colour
    // button.
    void updateColorIndicator(const QColor &color);

    QFontComboBox *fontBox() const { return m_fontBox; }
    QComboBox *sizeBox() const { return m_sizeBox; }

Q_SIGNALS:
    void fontFamilyChanged(const QFont &font);
    void fontSizeChanged(int size);
    void boldToggled(bool checked);
    void italicToggled(bool checked);
    void underlineToggled(bool checked);
    void strikeToggled(bool checked);
    void colorRequested();
    // Declared for listeners of the toolbar's full set of signals; nothing
    // emits it.
    void colorChanged(const QColor &color);
    void bgColorRequested();
    // Declared only; nothing emits it.
    void bgColorChanged(const QColor &color);
    void fontFamilyPreview(const QFont &font);
    void fontSizePreview(int size);
    void previewReset();
    void checkboxInserted();
    // Declared only; nothing emits them.
    void linkInserted();
    void bulletListToggled(bool checked);
    void numberListToggled(bool checked);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setupUi();
    QToolButton *createToolButton(const QString &text, const QString &toolTip);
    void onSizeActivated(int index);
    void onSizeReturnPressed();
    void showSizeText(const QString &text);

    QFontComboBox *m_fontBox = nullptr;
    QComboBox *m_sizeBox = nullptr;
    QToolButton *m_boldButton = nullptr;
    QToolButton *m_italicButton = nullptr;
    QToolButton *m_underlineButton = nullptr;
    QToolButton *m_strikeButton = nullptr;
    QToolButton *m_colorButton = nullptr;
    QToolButton *m_bgColorButton = nullptr;
    QToolButton *m_checkboxButton = nullptr;
    // The drop-down lists of the two boxes, whose viewports receive the
    // pointer's moves.
    QAbstractItemView *m_fontList = nullptr;
    QAbstractItemView *m_sizeList = nullptr;
    // Set only while updateFromFormat loads a format into the controls.
    bool m_updating = false;
};
