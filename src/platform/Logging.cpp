// SPDX-License-Identifier: MIT
#include "platform/Logging.h"

Q_LOGGING_CATEGORY(lcVesk, "vesk", QtInfoMsg)
