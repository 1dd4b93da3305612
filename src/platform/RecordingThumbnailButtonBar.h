// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ThumbnailButtonBar.h"

#include <QHash>

// A button bar that shows nothing and writes down every call, for tests of
// the code that drives a bar. Each step can be told to fail with a code; a
// click is delivered only while buttons are shown, as on a real desktop.
class RecordingThumbnailButtonBar : public ThumbnailButtonBar
{
    Q_OBJECT

public:
    enum class Step { Create, Initialize, AddButtons, UpdateButtons, Release };

    struct Call
    {
        Step step;
        QVector<Button> buttons; // for AddButtons and UpdateButtons
    };

    explicit RecordingThumbnailButtonBar(QObject *parent = nullptr);

    int create() override;
    int initialize() override;
    int addButtons(const QVector<Button> &buttons) override;
    int updateButtons(const QVector<Button> &buttons) override;
    void release() override;

    // Makes every later call of this step answer code (0 restores success).
    void setResult(Step step, int code);

    QVector<Call> calls() const { return m_calls; }
    QVector<Step> steps() const;
    void clearCalls() { m_calls.clear(); }

    bool isCreated() const { return m_created; }
    // The buttons as the user would see them now: empty unless added and not released.
    QVector<Button> shownButtons() const { return m_shown; }

    // Clicks the shown button with this id; false when there is no such button.
    bool click(int id);

private:
    QVector<Call> m_calls;
    QHash<int, int> m_results;
    QVector<Button> m_shown;
    bool m_created = false;
};
