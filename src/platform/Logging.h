// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// The program's debug lines: qCDebug(lcVesk) << ... . They are off unless the
// environment turns them on, QT_LOGGING_RULES="vesk.debug=true"; warnings,
// critical messages and information of the category are always written.
Q_DECLARE_LOGGING_CATEGORY(lcVesk)
