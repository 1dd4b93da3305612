// SPDX-License-Identifier: MIT
#pragma once

#include "ui/PromptProvider.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

// Answers the program's prompts in place of a person while it exists, from
// answers queued beforehand, and writes down what was asked. An empty queue
// answers as a user who cancels: an empty path or list, Cancel to a question.
class ScriptedPrompts : public PromptProvider
{
public:
    struct Asked
    {
        QString kind; // "open", "openMany", "save", "folder", "question", "warning", "information"
        QString caption; // the title of a box
        QString directory;
        QString filter;
        QString defaultSuffix;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QPointer<QWidget> parent;
    };

    ScriptedPrompts() { PromptProvider::install(this); }
    ~ScriptedPrompts() override { PromptProvider::install(nullptr); }

    ScriptedPrompts(const ScriptedPrompts &) = delete;
    ScriptedPrompts &operator=(const ScriptedPrompts &) = delete;

    QStringList paths; // answers to open, save and folder prompts
    QList<QStringList> pathLists; // answers to prompts for several files
    QList<QMessageBox::StandardButton> buttons; // answers to questions
    QList<Asked> asked;
    // Runs while a prompt is up, before it is answered (an edit made then, say).
    std::function<void()> whileAsking;

    QStringList kinds() const
    {
        QStringList list;
        for (const Asked &a : asked)
            list.append(a.kind);
        return list;
    }

    QString openFileName(
        QWidget *parent, const QString &caption, const QString &directory, const QString &filter) override
    {
        record({ QStringLiteral("open"), caption, directory, filter, {}, {}, {}, {}, parent });
        return paths.isEmpty() ? QString() : paths.takeFirst();
    }
    QStringList openFileNames(
        QWidget *parent, const QString &caption, const QString &directory, const QString &filter) override
    {
        record({ QStringLiteral("openMany"), caption, directory, filter, {}, {}, {}, {}, parent });
        return pathLists.isEmpty() ? QStringList() : pathLists.takeFirst();
    }
    QString saveFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter,
        const QString &defaultSuffix) override
    {
        record({ QStringLiteral("save"), caption, directory, filter, defaultSuffix, {}, {}, {}, parent });
        return paths.isEmpty() ? QString() : paths.takeFirst();
    }
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &directory) override
    {
        record({ QStringLiteral("folder"), caption, directory, {}, {}, {}, {}, {}, parent });
        return paths.isEmpty() ? QString() : paths.takeFirst();
    }
    QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons choices, QMessageBox::StandardButton defaultButton) override
    {
        record({ QStringLiteral("question"), title, {}, {}, {}, text, choices, defaultButton, parent });
        return buttons.isEmpty() ? QMessageBox::Cancel : buttons.takeFirst();
    }
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        record({ QStringLiteral("warning"), title, {}, {}, {}, text, {}, {}, parent });
    }
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        record({ QStringLiteral("information"), title, {}, {}, {}, text, {}, {}, parent });
    }

private:
    void record(const Asked &entry)
    {
        asked.append(entry);
        if (whileAsking)
            whileAsking();
    }
};
