// SPDX-License-Identifier: MIT
#include "ui/UnattendedQuit.h"

#include "ui/MainWindow.h"
#include "ui/PromptProvider.h"

#include <QDebug>

namespace {

// Answers every prompt at once without showing anything, so a close can run with nobody present.
class UnattendedPrompts : public PromptProvider
{
public:
    explicit UnattendedPrompts(QMessageBox::StandardButton answer)
        : m_answer(answer)
    {
    }

    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QStringList openFileNames(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString existingDirectory(QWidget *, const QString &, const QString &) override { return {}; }
    QMessageBox::StandardButton question(QWidget *, const QString &title, const QString &,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) override
    {
        // Only the question titled exactly "Unsaved Changes" gets the chosen answer, and only if
        // that button is offered. For example, a Save answer to buttons without Save yields
        // Cancel.
        return title == QLatin1String("Unsaved Changes") && buttons.testFlag(m_answer) ? m_answer : QMessageBox::Cancel;
    }
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        qWarning().noquote() << title + QLatin1Char(':') << text;
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        // Information is logged at warning level, the same as warnings.
        qWarning().noquote() << title + QLatin1Char(':') << text;
    }

private:
    QMessageBox::StandardButton m_answer;
};

} // namespace

bool UnattendedQuit::close(MainWindow &window, TerminationQuit::Answer answer)
{
    // Save maps to Save; every other answer maps to Discard.
    UnattendedPrompts prompts(answer == TerminationQuit::Answer::Save ? QMessageBox::Save : QMessageBox::Discard);
    PromptProvider *previous = PromptProvider::instance();
    // The prompts object lives on this stack frame, so the previous provider must be reinstalled
    // before returning; close() runs synchronously, so that is possible.
    PromptProvider::install(&prompts);
    const bool closed = window.close();
    PromptProvider::install(previous);
    return closed;
}
