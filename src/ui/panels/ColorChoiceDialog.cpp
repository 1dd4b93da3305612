// SPDX-License-Identifier: MIT
#include "ui/panels/ColorChoiceDialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

ColorChoiceDialog::ColorChoiceDialog(const QColor &initial, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Select Color"));
    auto *layout = new QVBoxLayout(this);

    // Qt's chooser as a part of this dialog, without its own buttons.
    m_chooser = new QColorDialog;
    m_chooser->setWindowFlags(Qt::Widget);
    m_chooser->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    // Once it shows the alpha channel, which it would drop before.
    m_chooser->setCurrentColor(initial);
    // Escape or Return typed in it answer this dialog: Escape closes the
    // chooser, which would take Return for itself and do nothing.
    connect(m_chooser, &QDialog::rejected, this, &QDialog::reject);
    connect(m_chooser, &QDialog::accepted, this, &QDialog::accept);
    m_chooser->installEventFilter(this);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(m_chooser);
    layout->addWidget(m_scroll, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // As large as the chooser asks where the screen has room; the screen's
    // keeper makes it smaller where it has not.
    const QMargins margins = layout->contentsMargins();
    resize(m_chooser->sizeHint().width() + margins.left() + margins.right()
            + m_scroll->verticalScrollBar()->sizeHint().width(),
        m_chooser->sizeHint().height() + buttons->sizeHint().height() + layout->spacing() + margins.top()
            + margins.bottom());
}

bool ColorChoiceDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_chooser && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QColor ColorChoiceDialog::currentColor() const { return m_chooser->currentColor(); }

QColor ColorChoiceDialog::getColor(const QColor &initial, QWidget *parent)
{
    const QPointer<ColorChoiceDialog> dialog = new ColorChoiceDialog(initial, parent);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return QColor();
    const QColor chosen = accepted ? dialog->currentColor() : QColor();
    delete dialog;
    return chosen;
}
