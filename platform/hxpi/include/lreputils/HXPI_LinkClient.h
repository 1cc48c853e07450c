#pragma once

#include <lreputils/HXExport.h>

#include <string>

// Access to the clients' job-results directories.
class HX_EXPORT HXPI_LinkClient {
  public:
    HXPI_LinkClient() = default;

    // The string "sJobResultsDir" under the key "~JobResults/<clientName>"; an empty
    // text when it is missing, empty or the name is unusable as a key. The text
    // stays valid while this object lives and until its next call.
    const char* getJobResultsDirectory(const char* clientName);

  private:
    std::string m_directory;
};
