#pragma once

// The part file names are the archive library's, so that the desktop program names the files
// it extracts exactly as this program does.
#include "archive/PartFileName.h"

namespace cli {
using archive::kPartFileStemMax;
using archive::PartFileNamer;
using archive::SafePartFileStem;
}  // namespace cli
