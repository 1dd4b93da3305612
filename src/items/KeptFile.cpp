// SPDX-License-Identifier: MIT
#include "items/KeptFile.h"

#include <QFile>

// A removal that fails, say of a file already gone, is not reported.
KeptFile::~KeptFile() { QFile::remove(m_path); }
