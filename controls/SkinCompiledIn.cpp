// The skin compiled into the program (controls/SkinResources.h).
#include <QtGlobal>

#include "controls/SkinResources.h"

bool RegisterSkinResources() {
    // The resource table lives in a static library: it is registered by hand.
    Q_INIT_RESOURCE(skin);
    return true;
}
