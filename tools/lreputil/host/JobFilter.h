#pragma once

// Which rows of the job inventory (ListJobs) a command takes: conditions on a
// row's fields, every one of which must hold.

#include <string>
#include <vector>

#include "Json.h"

class JobFilter {
  public:
    // "FIELD=VALUE": the field is stored and reads as VALUE. "FIELD!=VALUE": it is
    // not stored, or reads otherwise. A number reads as its decimal text. Throws
    // UsageError for a field that no row has or a condition without "=".
    void AddWhere(const std::string& condition);
    // The field is not stored (null). Throws UsageError for an unknown field.
    void AddMissing(const std::string& field);

    bool Matches(const Json& row) const;
    // The rows that match, in order.
    Json Select(const Json& rows) const;

  private:
    struct Condition {
        std::string field;
        enum class Kind { kEquals, kDiffers, kMissing } kind;
        std::string value;
    };
    bool Holds(const Condition& condition, const Json& row) const;

    std::vector<Condition> m_conditions;
};

// A row's field as the filters and the plain-text forms read it: a text as it is, a
// number in decimal; none when it is not stored.
bool FieldText(const Json& value, std::string* text);
