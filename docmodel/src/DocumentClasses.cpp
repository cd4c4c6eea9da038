// Every persistent class registers itself from a static object in its own source file. In a
// static library the linker keeps only the object files something refers to, so a class that
// is only ever met as a tag in a file would never register; naming every class here, from a
// function the registry itself calls, keeps them all.

#include "DocumentClasses.h"

#include "docmodel/MDynClass.h"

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
#include "docmodel/MUID.h"
#include "docmodel/MUpdateInfo.h"

namespace docmodel::detail {

size_t DocumentClassCount() {
    using Record = const MDynClass& (*)();
    static const Record kClasses[] = {
        &MUID::StaticClass,          &MDependency::StaticClass,     &MUpdateBase::StaticClass,
        &MUpdateInfo::StaticClass,   &IVAxis::StaticClass,          &IVAxisOrient::StaticClass,
        &IVAxisTransform::StaticClass, &IVObject::StaticClass,      &IVObjectMouse::StaticClass,
        &IVViewPoint::StaticClass,   &IVDependency::StaticClass,    &IVScene::StaticClass,
        &IVSceneDependency::StaticClass, &IVSection::StaticClass,   &IVSTLData::StaticClass,
        &IVPar::StaticClass,         &IVParEngine::StaticClass,     &IVParBasePoint::StaticClass,
        &IVParBaseLine::StaticClass, &IVParTriangle::StaticClass,   &IVParClip::StaticClass,
        &IVParDepth::StaticClass,    &IVParSection::StaticClass,    &IVParSTLData::StaticClass,
    };
    // Asking each record for its name makes the references real (an unused table of
    // addresses would be optimised away, and with it the reason to link the classes).
    size_t named = 0;
    for (Record record : kClasses)
        named += record().Name()[0] != 0;
    return named;
}

}  // namespace docmodel::detail
