#include "window/font_configuration.h"

#include <fontconfig/fontconfig.h>

namespace {

bool names_cache_folder(FcConfig* config) {
    FcStrList* folders = FcConfigGetCacheDirs(config);
    if (folders == nullptr)
        return false;
    const bool any = FcStrListNext(folders) != nullptr;
    FcStrListDone(folders);
    return any;
}

} // namespace

bool load_font_configuration() {
    FcConfig* config = FcConfigCreate();
    if (config == nullptr)
        return false;
    // Complaining as fontconfig's own start does: a file that does not
    // load is reported, and fontconfig's start then reports it again
    // before its fallback.
    const bool loaded = FcConfigParseAndLoad(config, nullptr, FcTrue) == FcTrue &&
                        names_cache_folder(config) && FcConfigBuildFonts(config) == FcTrue &&
                        FcConfigSetCurrent(config) == FcTrue;
    // The current configuration holds a reference of its own.
    FcConfigDestroy(config);
    return loaded;
}
