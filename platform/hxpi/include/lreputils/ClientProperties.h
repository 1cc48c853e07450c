#pragma once

#include <lreputils/HXExport.h>

// Properties of one client.
class HX_EXPORT ClientProperties {
  public:
    explicit ClientProperties(unsigned long clientId) : m_clientId(clientId) {}

    // Reads the integer "bIsVirtualClient" under "~ClientProperties/<id>". Found:
    // isVirtual = (value != 0) and 0 is returned. Missing: non-zero, isVirtual is
    // left unchanged. The second argument is not used.
    int isVirtualClient(bool& isVirtual, void* reserved);

  private:
    unsigned long m_clientId;
};
