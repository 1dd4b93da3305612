// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QDialog>

class QColorDialog;
class QScrollArea;

// The "Select Color" dialog: Qt's colour chooser (with its alpha channel)
// in a scrolling area above OK and Cancel, so that on a small screen or at
// a large scale the dialog fits the screen's free area and its buttons stay
// whole below what scrolls.
class ColorChoiceDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ColorChoiceDialog(const QColor &initial, QWidget *parent = nullptr);

    QColor currentColor() const;
    QColorDialog *chooser() const { return m_chooser; }

    // Runs the dialog modally; the colour chosen, or an invalid colour when
    // it was cancelled.
    static QColor getColor(const QColor &initial, QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QColorDialog *m_chooser = nullptr;
    QScrollArea *m_scroll = nullptr;
};
