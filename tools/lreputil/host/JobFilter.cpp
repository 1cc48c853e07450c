/*
 * Builds conditions from the --where and --missing options and tests job inventory rows against
 * them. Each field is checked against JobFields when its condition is added, so an unknown field
 * is a usage error before any row is read. A row matches only when every condition holds, so a
 * filter with no conditions matches every row.
 */
#include "JobFilter.h"

#include <algorithm>

#include "JobSections.h"
#include "Numbers.h"
#include "Text.h"

namespace {

// `option` names the flag in the message, which lists the valid fields.
void CheckField(const std::string& field, const std::string& option) {
    const std::vector<std::string> fields = JobFields();
    if (std::find(fields.begin(), fields.end(), field) == fields.end())
        throw UsageError(option + ": no job field '" + field +
                         "' (fields: " + Joined(fields, ", ") + ")");
}

}  // namespace

// Null counts as not stored; a string is taken without JSON quotes and anything else as its dump,
// so 42 gives "42" and true gives "true".
bool FieldText(const Json& value, std::string* text) {
    if (value.is_null()) return false;
    *text = value.is_string() ? value.get<std::string>() : value.dump();
    return true;
}

// Splits at the first '='; a '!' just before it makes the condition a "differs" one. Example: in
// "job_id!=7" the '=' is at 7, giving field "job_id" and value "7"; "a=b=c" gives field "a" and
// value "b=c". "!=x" gets past the check with an empty field, which CheckField then refuses.
void JobFilter::AddWhere(const std::string& condition) {
    const size_t equals = condition.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--where: '" + condition + "' is no FIELD=VALUE or FIELD!=VALUE");
    const bool differs = condition[equals - 1] == '!';
    const std::string field = condition.substr(0, differs ? equals - 1 : equals);
    CheckField(field, "--where");
    m_conditions.push_back({field, differs ? Condition::Kind::kDiffers : Condition::Kind::kEquals,
                            condition.substr(equals + 1)});
}

void JobFilter::AddMissing(const std::string& field) {
    CheckField(field, "--missing");
    m_conditions.push_back({field, Condition::Kind::kMissing, ""});
}

// Whether a stored field reads as the value: a number as the number the text is
// (as the id options read it, so "07" is seven), a text as it is.
bool Equals(const Json& field, const std::string& value) {
    // Integer fields are compared as numbers, so text that ParseDecimal refuses never equals one;
    // floats, strings and booleans fall through to the text comparison.
    if (field.is_number_unsigned()) {
        HXUint64 number = 0;
        return ParseDecimal(value, number) && field.get<HXUint64>() == number;
    }
    if (field.is_number_integer()) {
        long long number = 0;
        return ParseDecimal(value, number) && field.get<long long>() == number;
    }
    std::string text;
    return FieldText(field, &text) && text == value;
}

bool JobFilter::Holds(const Condition& condition, const Json& row) const {
    // With a null default, an absent field and a stored null both count as not stored.
    const Json field = row.value(condition.field, Json());
    const bool stored = !field.is_null();
    switch (condition.kind) {
        case Condition::Kind::kEquals:
            return stored && Equals(field, condition.value);
        case Condition::Kind::kDiffers:
            // A field that is not stored differs from every value.
            return !stored || !Equals(field, condition.value);
        case Condition::Kind::kMissing:
            return !stored;
    }
    return false;
}

// With no conditions, all_of holds for every row.
bool JobFilter::Matches(const Json& row) const {
    return std::all_of(m_conditions.begin(), m_conditions.end(),
                       [&](const Condition& condition) { return Holds(condition, row); });
}

Json JobFilter::Select(const Json& rows) const {
    Json selected = Json::array();
    for (const Json& row : rows)
        if (Matches(row)) selected.push_back(row);
    return selected;
}
