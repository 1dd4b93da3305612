// SPDX-License-Identifier: MIT
#include "platform/ThumbnailButtonBar.h"

ThumbnailButtonBar::ThumbnailButtonBar(QObject *parent)
    : QObject(parent)
{
}

ThumbnailButtonBar::~ThumbnailButtonBar() = default;
