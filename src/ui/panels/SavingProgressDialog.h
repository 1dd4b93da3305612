// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// The small window in front of the board while a project file is written: a
// status line and a thin progress bar. Its title bar has no close, minimise
// or maximise button. It blocks no input and takes no keyboard focus: the
// save waits for its files with the event loop running, the window painting
// and taking input, and an edit made meanwhile belongs to the next save.
//
// Each setter processes pending events so that the dialog paints at once.
// Whatever else is queued (timers, repaints, input) runs then too: callers
// must not rely on the board being untouched across a setter.
//
// Its Cancel button gives up the save while it waits for its files, until
// the new files are being put in place (FileWork::cancelWaiting).
//
// Shown with show(), never exec(); whoever creates it disposes of it.
class SavingProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SavingProgressDialog(QWidget *parent = nullptr);

    // 0 to 100.
    void setProgress(int value);
    void setStatus(const QString &status);
    // Adds to the status how many bytes the save has read and written so
    // far; does not process events (it is told from inside the save's wait).
    void showMoved(qint64 bytes);

    int progress() const;
    QString status() const;

private:
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_statusLabel = nullptr;
    // Gives up the save's wait for its files (FileWork::cancelWaiting).
    QPushButton *m_cancelButton = nullptr;
    QString m_status;
};
