#pragma once

#include "docmodel/IVAxis.h"
#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVAxisTransform.h"
#include "docmodel/IVDependency.h"
#include "docmodel/IVObject.h"
#include "docmodel/IVObjectMouse.h"
#include "docmodel/IVPar.h"
#include "docmodel/IVParBaseLine.h"
#include "docmodel/IVParBasePoint.h"
#include "docmodel/IVParClip.h"
#include "docmodel/IVParDepth.h"
#include "docmodel/IVParEngine.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVParSection.h"
#include "docmodel/IVParTriangle.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "docmodel/IVSceneDependency.h"
#include "docmodel/IVSection.h"
#include "docmodel/IVViewPoint.h"
#include "docmodel/MDependency.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MUID.h"
#include "docmodel/MUpdateBase.h"
#include "docmodel/MUpdateInfo.h"

// Every persistent class of the document, each after its bases. The process-wide registry
// registers them from this list when it is first asked for, which also keeps every class's
// object file in a program linked against the static library.
using DocumentClasses =
    MDynClassList<MUID, MDependency, MUpdateBase, MUpdateInfo, IVAxis, IVAxisOrient,
                  IVAxisTransform, IVObject, IVObjectMouse, IVViewPoint, IVDependency, IVScene,
                  IVSceneDependency, IVSection, IVSTLData, IVPar, IVParEngine, IVParBasePoint,
                  IVParBaseLine, IVParTriangle, IVParClip, IVParDepth, IVParSection, IVParSTLData>;
