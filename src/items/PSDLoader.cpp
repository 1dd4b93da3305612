// SPDX-License-Identifier: MIT
#include "items/PSDLoader.h"

// Placeholder until the PSD reader lands: every document fails to load.
QImage PSDLoader::load(const QString &path)
{
    Q_UNUSED(path);
    return QImage();
}
