#!/usr/bin/env bash
# The job context reaches the platform only through the calls that the agent's
# platform offers (errors, log, file helpers, registry values, focus, job-results
# client, client properties), plus the stand-in's settings: so it can be linked
# against the real platform libraries. Fails on any other platform symbol that
# liblreputils imports.
#   tests/platform_imports_check.sh LIBLREPUTILS
set -euo pipefail
library=$1
allowed='^(
CKoError::(CKoError|~CKoError|operator=|Success|IsError|Push|AsString)|
FXCodeLocation::FXCodeLocation|
FXErrorUtil::(ErrorErrNo|PushErrNo)|
EvDebug::(EvDebug|~EvDebug|debugLvl|DebugLvl|Debug|setJobId|operator=)|
EvEvent::(EvEvent|~EvEvent)|
CError::(CError|~CError)|
CKoFile::(CKoFile|~CKoFile|Open|Close)|
CKoPath::(Append|Exists)|
CKoDirectory::Create|
CKoString::(CKoString|~CKoString|c_str)|
HXPlatformInfo::(HXPlatformInfo|~HXPlatformInfo|getRegInt|getString|setRegInt|setRegString|getLastErrorMsg)|
HXPI_Focus::(getFocus|getFocusClientName)|
HXPI_LinkClient::(HXPI_LinkClient|~HXPI_LinkClient|getJobResultsDirectory)|
ClientProperties::(ClientProperties|~ClientProperties|isVirtualClient)|
HXPlatformSettings::[A-Za-z]+
)(\[abi:cxx11\])?\('
allowed=$(tr -d '\n' <<<"$allowed")
imports=$(nm -D --undefined-only "$library" | c++filt | awk '/@HX(UTIL|PLATFORM)_/ { $1 = ""; print }' |
          sed -e 's/^ *//' -e 's/@HX[A-Z_0-9.]*$//')
[ -n "$imports" ] || { echo "no platform symbol imported by $library: wrong file?"; exit 1; }
outside=$(grep -v -E "$allowed" <<<"$imports" || true)
if [ -n "$outside" ]; then
  echo "$library imports platform calls outside the platform's interface:"
  echo "$outside"
  exit 1
fi
echo "$(wc -l <<<"$imports") platform imports, all within the platform's interface"
