// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ThumbnailButtonBar.h"

#include <QHash>

#include <algorithm>

// A button bar that shows nothing and writes down every call, for tests of
// the code that drives a bar. Each step can be told to fail with a code; a
// click is delivered only while buttons are shown, as on a real desktop.
class RecordingThumbnailButtonBar : public ThumbnailButtonBar
{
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

    bool isAvailable() const override { return m_available; }
    // The desktop's bar comes or goes. Going takes the shown buttons with
    // it; told, the change is announced as a desktop announces it, untold
    // it happens without a word (a tray host that ended unnoticed so far).
    void setAvailable(bool available, bool told = true);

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
    bool m_available = true;
};

inline RecordingThumbnailButtonBar::RecordingThumbnailButtonBar(QObject *parent)
    : ThumbnailButtonBar(parent)
{
}

inline int RecordingThumbnailButtonBar::create()
{
    m_calls.append({ Step::Create, {} });
    // Nothing to acquire while the desktop has no bar.
    const int code = m_available ? m_results.value(int(Step::Create), Ok) : -1;
    m_created = code == Ok;
    return code;
}

inline int RecordingThumbnailButtonBar::initialize()
{
    m_calls.append({ Step::Initialize, {} });
    return m_results.value(int(Step::Initialize), Ok);
}

inline int RecordingThumbnailButtonBar::addButtons(const QVector<Button> &buttons)
{
    m_calls.append({ Step::AddButtons, buttons });
    const int code = m_results.value(int(Step::AddButtons), Ok);
    if (code == Ok && m_created)
        m_shown = buttons;
    return code;
}

inline int RecordingThumbnailButtonBar::updateButtons(const QVector<Button> &buttons)
{
    m_calls.append({ Step::UpdateButtons, buttons });
    const int code = m_results.value(int(Step::UpdateButtons), Ok);
    if (code != Ok)
        return code;
    for (const Button &update : buttons) {
        auto shown = std::find_if(m_shown.begin(), m_shown.end(), [&](const Button &b) { return b.id == update.id; });
        if (shown != m_shown.end()) {
            shown->tip = update.tip;
            shown->enabled = update.enabled;
        }
    }
    return Ok;
}

inline void RecordingThumbnailButtonBar::release()
{
    m_calls.append({ Step::Release, {} });
    m_created = false;
    m_shown.clear();
}

inline void RecordingThumbnailButtonBar::setResult(Step step, int code) { m_results.insert(int(step), code); }

inline void RecordingThumbnailButtonBar::setAvailable(bool available, bool told)
{
    m_available = available;
    if (!available)
        m_shown.clear();
    if (told)
        Q_EMIT availabilityChanged();
}

inline QVector<RecordingThumbnailButtonBar::Step> RecordingThumbnailButtonBar::steps() const
{
    QVector<Step> result;
    result.reserve(m_calls.size());
    for (const Call &call : m_calls)
        result.append(call.step);
    return result;
}

inline bool RecordingThumbnailButtonBar::click(int id)
{
    const bool shown
        = std::any_of(m_shown.cbegin(), m_shown.cend(), [id](const Button &b) { return b.id == id && b.enabled; });
    if (!shown)
        return false;
    Q_EMIT buttonClicked(id);
    return true;
}
