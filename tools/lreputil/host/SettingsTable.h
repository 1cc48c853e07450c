#pragma once

#include <lreputils/LREPUtils.h>

#include <string>
#include <vector>

#include "Json.h"
#include "RegistryTree.h"

// One per-job setting as the operator names it, with the accessors that read and
// write it. The value comes back typed as the accessor gives it.
struct Setting {
    const char* name;       // as typed on the command line, e.g. "force-full"
    const char* valueName;  // the registry value the accessors use
    const char* valueKind;  // what `job set` accepts, for the help text
    CKoError (*get)(LREPUtils& job, Json& value);
    // Null when no setter exists. Throws UsageError when the text is no valid value;
    // `written` receives the value as the getter would type it. With a null job the
    // text is only checked, and nothing is written.
    CKoError (*set)(LREPUtils* job, const std::string& text, Json& written);
    // The setter adds "_" + the name suffix to the value name when one is set.
    bool setterUsesSuffix;
};

const std::vector<Setting>& Settings();
std::vector<std::string> SettingNames();

// The setting of that name; throws UsageError for an unknown one.
const Setting& FindSetting(const std::string& name);

// The registry value name that the setter of a setting writes for this job.
std::string SetterValueName(const Setting& setting, const LREPUtils& job);

// A table of every setting for the help of `job get` and `job set`.
std::string SettingsHelp();

// The JSON field of a setting: its name with "_" for "-" ("force_full").
std::string FieldName(const Setting& setting);

// Whether the accessors read or write a value of this name.
bool IsJobValueName(const std::string& name);

// One setting read through its accessor into *value: null when its value is not
// stored in the section (as read once in `section`); null, and a failure naming the
// stored text, when it is stored but the accessor does not take it.
CKoError ReadSetting(LREPUtils& job, const Setting& setting, const SectionValues& section,
                     Json* value);

// Every setting by field name, in table order; why each stored text that the
// accessor does not take is refused is added to `problems`.
Json ReadSettings(LREPUtils& job, const SectionValues& section, std::vector<std::string>& problems);
