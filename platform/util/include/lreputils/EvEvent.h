#pragma once

#include <lreputils/HXExport.h>

// Event and error-report objects of the product's utility library. The job context
// only constructs and destroys them; in this stand-in they hold nothing.
class HX_EXPORT EvEvent {
  public:
    EvEvent() = default;
};

class HX_EXPORT CError {
  public:
    CError() = default;
};
