// SPDX-License-Identifier: MIT
#include "platform/PsdFile.h"

namespace psd {

File::~File() = default;

} // namespace psd
