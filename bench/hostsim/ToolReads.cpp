#include "ToolReads.h"

#include <nlohmann/json.hpp>

#include "Host.h"

namespace hostsim {
namespace {

using Json = nlohmann::json;

// The values by the names the tool's JSON gives them in a job's settings (job
// show) and in a row of job list; export names them as stored.
struct ShownValue {
    const char* setting;
    const char* row;
    const char* name;
};
const ShownValue kShownValues[] = {{"chkpt", "checkpoint", value::kCheckpoint},
                                   {"force_full", "force_full", value::kForceFull},
                                   {"bytes_sent", "bytes_sent", value::kBytesSent},
                                   {"snap_path", "snap_path", value::kSnapPath},
                                   {"db_path", "db_path", value::kDbPath},
                                   {"job_id", "job_id", value::kJobId}};

void AddRead(int job, const char* name, const Json& object, const char* field,
             std::vector<ShownRead>* reads) {
    const auto value = object.find(field);
    const bool found = value != object.end() && !value->is_null();
    std::string text;
    if (found) text = value->is_string() ? value->get<std::string>() : value->dump();
    reads->push_back({job, name, found, text});
}

// Every shown value of one job from an object holding them under the given names.
void AddReads(int job, const Json& object, const char* ShownValue::*field,
              std::vector<ShownRead>* reads) {
    if (!object.is_object()) return;
    for (const ShownValue& shown : kShownValues)
        AddRead(job, shown.name, object, shown.*field, reads);
}

}  // namespace

std::vector<ShownRead> ToolReads::Parse(const std::string& command, int job,
                                        const std::string& out) {
    std::vector<ShownRead> reads;
    const Json json = Json::parse(out, nullptr, false);
    if (!json.is_object()) return reads;
    if (command == "job show") {
        const Json section = json.value("job_section", Json());
        if (section.is_string()) m_jobOfSection[section.get<std::string>()] = job;
        AddReads(job, json.value("settings", Json()), &ShownValue::setting, &reads);
    } else if (command == "job list") {
        for (const Json& row : json.value("jobs", Json::array())) {
            const auto owner = m_jobOfSection.find(row.value("section", std::string()));
            if (owner != m_jobOfSection.end())
                AddReads(owner->second, row, &ShownValue::row, &reads);
        }
    } else if (command == "export") {
        // Only the job's own section: a value not exported is not stored.
        for (const Json& section : json.value("sections", Json::array())) {
            const auto owner = m_jobOfSection.find(section.value("key", std::string()));
            if (owner == m_jobOfSection.end() || owner->second != job) continue;
            Json values = Json::object();
            for (const Json& stored : section.value("values", Json::array()))
                values[stored.value("name", std::string())] = stored.value("value", Json());
            AddReads(job, values, &ShownValue::name, &reads);
        }
    }
    return reads;
}

}  // namespace hostsim
