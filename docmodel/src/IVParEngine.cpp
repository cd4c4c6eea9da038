#include "docmodel/IVParEngine.h"

void IVParEngine::CopyFields(IVParEngine& other) {
    flags = other.flags;
    mode = other.mode;
    passes = other.passes;
}
