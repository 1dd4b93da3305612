// SPDX-License-Identifier: MIT
#include "platform/RecordingThumbnailButtonBar.h"

#include <algorithm>

RecordingThumbnailButtonBar::RecordingThumbnailButtonBar(QObject *parent)
    : ThumbnailButtonBar(parent)
{
}

// Every step logs its call even when told to fail; a step with no code from setResult answers Ok.
int RecordingThumbnailButtonBar::create()
{
    m_calls.append({ Step::Create, {} });
    const int code = m_results.value(int(Step::Create), Ok);
    // A failing create also clears an earlier success, so a later addButtons shows nothing.
    m_created = code == Ok;
    return code;
}

int RecordingThumbnailButtonBar::initialize()
{
    m_calls.append({ Step::Initialize, {} });
    return m_results.value(int(Step::Initialize), Ok);
}

int RecordingThumbnailButtonBar::addButtons(const QVector<Button> &buttons)
{
    m_calls.append({ Step::AddButtons, buttons });
    const int code = m_results.value(int(Step::AddButtons), Ok);
    // Buttons become shown only when this call succeeds after a successful create; the call is
    // logged either way.
    if (code == Ok && m_created)
        m_shown = buttons;
    return code;
}

int RecordingThumbnailButtonBar::updateButtons(const QVector<Button> &buttons)
{
    m_calls.append({ Step::UpdateButtons, buttons });
    const int code = m_results.value(int(Step::UpdateButtons), Ok);
    if (code != Ok)
        return code;
    // Only tip and enabled of shown buttons with a matching id change; unknown ids are ignored,
    // and the set and order stay as added.
    for (const Button &update : buttons) {
        auto shown = std::find_if(m_shown.begin(), m_shown.end(), [&](const Button &b) { return b.id == update.id; });
        if (shown != m_shown.end()) {
            shown->tip = update.tip;
            shown->enabled = update.enabled;
        }
    }
    return Ok;
}

void RecordingThumbnailButtonBar::release()
{
    m_calls.append({ Step::Release, {} });
    // After release, clicks and updates find no buttons until create and addButtons succeed again.
    m_created = false;
    m_shown.clear();
}

void RecordingThumbnailButtonBar::setResult(Step step, int code) { m_results.insert(int(step), code); }

QVector<RecordingThumbnailButtonBar::Step> RecordingThumbnailButtonBar::steps() const
{
    QVector<Step> result;
    result.reserve(m_calls.size());
    for (const Call &call : m_calls)
        result.append(call.step);
    return result;
}

bool RecordingThumbnailButtonBar::click(int id)
{
    // A disabled button is ignored like a missing one, and no signal is emitted.
    const bool shown
        = std::any_of(m_shown.cbegin(), m_shown.cend(), [id](const Button &b) { return b.id == id && b.enabled; });
    if (!shown)
        return false;
    Q_EMIT buttonClicked(id);
    return true;
}
