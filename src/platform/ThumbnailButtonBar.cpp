// SPDX-License-Identifier: MIT
#include "platform/ThumbnailButtonBar.h"

ThumbnailButtonBar::ThumbnailButtonBar(QObject *parent)
    : QObject(parent)
{
}

ThumbnailButtonBar::~ThumbnailButtonBar() = default;

QString ThumbnailButtonBar::failureText(SetupStep step, int code) const
{
    // AddButtons breaks out of the switch, so its text, like that of any value outside the three
    // named steps, comes from the return after it.
    switch (step) {
    case SetupStep::Create:
        return QStringLiteral("CoCreateInstance failed: %1").arg(code);
    case SetupStep::Initialize:
        return QStringLiteral("HrInit failed: %1").arg(code);
    case SetupStep::AddButtons:
        break;
    }
    return QStringLiteral("ThumbBarAddButtons failed: %1").arg(code);
}
