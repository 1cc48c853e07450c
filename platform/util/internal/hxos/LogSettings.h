#pragma once

// Where the debug log's level and file are kept. HXPlatformSettings is their one
// public face; nothing else sets them, so what it answers is what EvDebug does.
// Not installed.

#include <lreputils/CKoError.h>
#include <lreputils/HXExport.h>

#include <string>

namespace hxlog {

// What follows each line break inside a message (EvDebug.h tells the rule), for the
// log's writer and its readers alike.
inline constexpr char kContinuation[] = "  | ";

HX_EXPORT void SetLevel(int level);
HX_EXPORT int Level();

// Sends the lines to the file (appended, created 0600), or to standard error for
// an empty path. A file that cannot be opened leaves the sink and File() as they
// were and is reported twice: by the error returned and by a level -1 line on the
// sink that stays.
HX_EXPORT CKoError SetFile(const std::string& path);
HX_EXPORT std::string File();

}  // namespace hxlog
