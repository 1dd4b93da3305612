// SPDX-License-Identifier: MIT
#include "ui/panels/SavingProgressDialog.h"

#include "project/FileWork.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

SavingProgressDialog::SavingProgressDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowDoesNotAcceptFocus);
    // The save waits for its files with the window answering: input to the
    // board goes on meanwhile (an edit then belongs to the next save), and
    // is not swallowed by a dialog that blocks it.
    setWindowModality(Qt::NonModal);
    // Nor does it take the keyboard from the board (it has no control of
    // its own): keys go on reaching the board.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(tr("Saving..."));
    setFixedSize(300, 100);

    auto *layout = new QVBoxLayout(this);
    m_statusLabel = new QLabel(tr("Saving project..."), this);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    // Clicked, never focused: the keyboard stays with the board.
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFocusPolicy(Qt::NoFocus);
    connect(m_cancelButton, &QPushButton::clicked, this, [] { FileWork::cancelWaiting(); });
    layout->addWidget(m_statusLabel);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_cancelButton, 0, Qt::AlignRight);

    setStyleSheet(QStringLiteral("QDialog { background-color: #2d2d30; color: #f0f0f0; }"
                                 "QLabel { color: #f0f0f0; font-size: 14px; }"
                                 "QProgressBar { border: none; background-color: #3e3e42; height: 6px;"
                                 " border-radius: 3px; }"
                                 "QProgressBar::chunk { background-color: #007acc; border-radius: 3px; }"));
}

void SavingProgressDialog::setProgress(int value)
{
    m_progressBar->setValue(value);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SavingProgressDialog::setStatus(const QString &status)
{
    m_status = status;
    m_statusLabel->setText(status);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SavingProgressDialog::showMoved(qint64 bytes)
{
    const QString status = m_status.isEmpty() ? tr("Saving project...") : m_status;
    m_statusLabel->setText(tr("%1 %2 moved").arg(status, QLocale().formattedDataSize(bytes)));
}

int SavingProgressDialog::progress() const { return m_progressBar->value(); }

QString SavingProgressDialog::status() const { return m_statusLabel->text(); }
