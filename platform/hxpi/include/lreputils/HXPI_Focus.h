#pragma once

#include <lreputils/HXExport.h>

// The focus (the product instance) of this process.
class HX_EXPORT HXPI_Focus {
  public:
    // HXPlatformSettings::focus(). The text stays valid in the calling thread until
    // its next call of getFocus().
    static const char* getFocus();
    // HXPlatformSettings::focusClientName(). The text stays valid in the calling
    // thread until its next call of getFocusClientName().
    static const char* getFocusClientName(bool);
};
