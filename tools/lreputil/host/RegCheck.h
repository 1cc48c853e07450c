#pragma once

// The registry survey behind `reg check`: what in the registry's files the registry
// itself would not have made, or the agent would misread. With --fix only
// registry files are repaired, and only what is safe: modes narrowed, temporaries
// that no writer holds removed, the "\r" of a CRLF line end taken off a value
// through the registry's own compare-and-set write. Every repair works on a descriptor of what was
// opened (without following a link) and checked, never on a path looked up again,
// so that a link swapped in meanwhile leads nowhere outside the registry.

#include <lreputils/CKoError.h>

#include <string>
#include <vector>

#include "Json.h"

// The survey's outcome: each finding as {"path", "line", "problem", "severity",
// "repaired"} (severity "information" for what needs no repair and fails nothing).
struct RegCheckResult {
    Json findings = Json::array();
    // "path: reason" of each file or directory that the lack of a right kept from
    // the survey: no finding about the registry, but what it holds is unknown.
    std::vector<std::string> unreadable;
    bool allRepaired = true;
    size_t problems = 0;  // the findings of severity "problem", repaired or not
};

// One key's section and everything below it, or with an empty key the whole
// focus; with `fix`, each safe repair is made and listed. Fails when the survey
// cannot run: the focus cannot be opened, the key is refused or nothing lies there.
CKoError CheckRegistry(const std::string& key, bool fix, RegCheckResult* result);
