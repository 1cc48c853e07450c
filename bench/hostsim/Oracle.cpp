/*
 * Turns the journals' records into per-cell histories of writes and reads, then judges every read,
 * known answer and stored file against them. History::Load tails each journal from a saved offset,
 * and Record sorts each whole line by its first field into cells, observations, timing samples and
 * usage. A write stays open in its journal's tail until an "A" record or the end of its process
 * closes it. CheckReads builds one CellJudge per cell, whose sorted, running-max or running-min
 * arrays let each question be answered by a binary search. CheckObservations and CheckSnapshot
 * compare answers and stored sections with what was expected or written, and all faults and
 * incidents gather in Findings.
 */
#include "Oracle.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Files.h"
#include "Jobs.h"
#include "Journal.h"
#include "SectionText.h"

namespace hostsim {
namespace {

// Sorts by the first member and replaces each second member by the greatest
// second member up to it.
void SortWithRunningMax(std::vector<std::pair<Nanos, Nanos>>* spans) {
    // Pairs sort by first member, then by second. For {(5,9),(1,4),(3,2)} the sorted order is
    // (1,4),(3,2),(5,9), and the loop turns the seconds into 4,4,9.
    std::sort(spans->begin(), spans->end());
    // Starting at the lowest value lets the first entry keep its own second member.
    Nanos most = std::numeric_limits<Nanos>::min();
    for (auto& span : *spans) {
        most = std::max(most, span.second);
        span.second = most;
    }
}

// How many entries have a first member below the instant.
size_t CountBefore(const std::vector<std::pair<Nanos, Nanos>>& spans, Nanos instant) {
    // Needs the entries sorted by first member. An entry equal to the instant is not counted: with
    // firsts 1,3,5 and instant 3 the answer is 1.
    return static_cast<size_t>(std::lower_bound(spans.begin(), spans.end(), instant,
                                                [](const std::pair<Nanos, Nanos>& span, Nanos at) {
                                                    return span.first < at;
                                                }) -
                               spans.begin());
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    // Splitting on whitespace means that no field can hold a space.
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// Empty text and text with trailing characters are rejected, so "12" passes and "12x" fails.
bool ToNumber(const std::string& text, long long* number) {
    char* end = nullptr;
    *number = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

std::string Seconds(Nanos at) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(6);
    // Nanos are divided by kSecond and printed with six decimals.
    text << static_cast<double>(at) / kSecond;
    return text.str();
}

std::string Shown(bool found, const std::string& value) {
    // Long values are cut to 60 characters inside quotes; an absent value prints as missing.
    return found ? "\"" + value.substr(0, 60) + "\"" : "missing";
}

}  // namespace

void FaultCounts::Add(Fault fault) {
    switch (fault) {
        case Fault::kLost:
            ++lost;
            break;
        case Fault::kPhantom:
            ++phantom;
            break;
        case Fault::kFalseMissing:
            ++falseMissing;
            break;
        case Fault::kTorn:
            ++torn;
            break;
        case Fault::kWentBack:
            ++wentBack;
            break;
        case Fault::kNone:
            break;
    }
}

void FaultCounts::Add(const FaultCounts& other) {
    lost += other.lost;
    phantom += other.phantom;
    falseMissing += other.falseMissing;
    torn += other.torn;
    wentBack += other.wentBack;
}

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::kLost:
            return "lost";
        case Fault::kPhantom:
            return "phantom";
        case Fault::kFalseMissing:
            return "false missing";
        case Fault::kTorn:
            return "torn";
        case Fault::kWentBack:
            return "went back";
        case Fault::kNone:
            break;
    }
    return "none";
}

const char* LevelName(BlockSizeLevel level) {
    // Indexed by the enum's value, so this order must follow BlockSizeLevel's.
    static const char* const kNames[kBlockSizeLevels] = {"volume", "application", "app_type",
                                                         "client", "default"};
    return kNames[static_cast<int>(level)];
}

CellJudge::CellJudge(const std::vector<WriteEvent>& writes) : m_byStart(writes) {
    for (const WriteEvent& write : writes) {
        // Only acknowledged writes are entered here, keyed by end with their intent as second
        // member. After the running max, each entry holds the latest intent among the acknowledged
        // writes that ended up to it.
        if (write.acked) m_ackedByEnd.emplace_back(write.end, write.start);
        // Per value, writes keyed by intent; the running max gives the latest end among those
        // begun up to each entry.
        m_byValue[write.value].emplace_back(write.start, write.end);
        m_byValueEnd[write.value].emplace_back(write.end, write.start);
    }
    SortWithRunningMax(&m_ackedByEnd);
    for (auto& entry : m_byValue) SortWithRunningMax(&entry.second);
    // Per value, writes keyed by end. Walking backward keeps the earliest intent from each entry
    // on: ends (2,7),(4,3),(6,5) become seconds 3,3,5.
    for (auto& entry : m_byValueEnd) {
        std::vector<std::pair<Nanos, Nanos>>& byEnd = entry.second;
        std::sort(byEnd.begin(), byEnd.end());
        // Each map entry got at least one write, so size() - 1 cannot wrap. The loop starts at the
        // second-to-last entry.
        for (size_t i = byEnd.size() - 1; i-- > 0;)
            byEnd[i].second = std::min(byEnd[i].second, byEnd[i + 1].second);
    }
    std::sort(m_byStart.begin(), m_byStart.end(),
              [](const WriteEvent& a, const WriteEvent& b) { return a.start < b.start; });
    Nanos latest = std::numeric_limits<Nanos>::min();
    // The running max of ends lets OverlapsAnotherWriter stop walking back once no earlier write
    // can reach the read.
    for (const WriteEvent& write : m_byStart)
        m_latestEndSoFar.push_back(latest = std::max(latest, write.end));
}

// Acknowledged writes that ended strictly before the instant. The last such entry's second member
// is the latest intent among them. Example: acked writes [1,4] and [6,8] give 1 at instant 8 and 6
// at instant 9.
std::optional<Nanos> CellJudge::LatestStartAckedBefore(Nanos instant) const {
    const size_t count = CountBefore(m_ackedByEnd, instant);
    if (count == 0) return std::nullopt;
    return m_ackedByEnd[count - 1].second;
}

// Scans every distinct intended value. Only a strict prefix counts: "12" against "1234" is true,
// while "1234" itself is not.
bool CellJudge::StartsAnIntendedValue(const std::string& value) const {
    for (const auto& entry : m_byValue)
        if (entry.first.size() > value.size() && entry.first.compare(0, value.size(), value) == 0)
            return true;
    return false;
}

std::optional<Nanos> CellJudge::LatestEndBegunBefore(const std::string& value,
                                                     Nanos instant) const {
    // Writes of the value whose intent is before the instant; the result is the latest end among
    // them.
    const auto writes = m_byValue.find(value);
    if (writes == m_byValue.end()) return std::nullopt;
    const size_t begun = CountBefore(writes->second, instant);
    if (begun == 0) return std::nullopt;
    return writes->second[begun - 1].second;
}

Fault CellJudge::Judge(Nanos start, Nanos end, bool found, const std::string& value) const {
    const std::optional<Nanos> latest = LatestStartAckedBefore(start);
    // A missing answer is only wrong once some acknowledged write ended before the read began.
    if (!found) return latest ? Fault::kFalseMissing : Fault::kNone;
    // A value that no write meant is torn if it begins some intended value, and phantom otherwise.
    if (m_byValue.count(value) == 0)
        return StartsAnIntendedValue(value) ? Fault::kTorn : Fault::kPhantom;
    // The latest end among this value's writes that had begun: the one that can
    // have stayed latest longest.
    const std::optional<Nanos> longest = LatestEndBegunBefore(value, end);
    // The value was meant, but only by writes begun after the read ended, so the read cannot have
    // seen it yet.
    if (!longest) return Fault::kPhantom;
    // Example: an acked write of "B" over [10,12], then a read over [20,25] showing "A" whose
    // write ended at 8. Here latest is 10 and longest is 8, so the result is lost. Had "A" ended
    // at 11, it could still be the latest.
    if (!latest || *longest >= *latest) return Fault::kNone;
    return Fault::kLost;
}

// A write can have given the read its value if it had begun before the read ended
// and no acknowledged write began after it ended and was acknowledged before the
// read began; it took effect no earlier than its intent.
std::optional<Nanos> CellJudge::EarliestSource(const ReadEvent& read) const {
    if (!read.found) return std::nullopt;
    const auto writes = m_byValueEnd.find(read.value);
    if (writes == m_byValueEnd.end()) return std::nullopt;
    // Writes of this value that ended before this latest acknowledged intent were replaced before
    // the read began.
    const std::optional<Nanos> replacedBy = LatestStartAckedBefore(read.start);
    // With no replacing write, every write of the value stays a candidate.
    const size_t alive = replacedBy ? CountBefore(writes->second, *replacedBy) : 0;
    // The suffix minimum at the first candidate is the earliest intent among the writes that can
    // have given the value. If it is not before the read's end, none can.
    if (alive == writes->second.size() || writes->second[alive].second >= read.end)
        return std::nullopt;
    return writes->second[alive].second;
}

std::vector<size_t> CellJudge::WentBack(const std::vector<ReadEvent>& reads) const {
    // The reads that saw a value, by their end, each with the latest of the
    // earliest sources so far: what a read that begins later may not go behind.
    std::vector<std::pair<Nanos, Nanos>> floors;
    for (const ReadEvent& read : reads) {
        const std::optional<Nanos> source = EarliestSource(read);
        // Floors are keyed by the reads' ends, so a read finds only reads completed strictly
        // before it began, never itself.
        if (source) floors.emplace_back(read.end, *source);
    }
    SortWithRunningMax(&floors);
    std::vector<size_t> wentBack;
    for (size_t i = 0; i < reads.size(); ++i) {
        const ReadEvent& read = reads[i];
        // How many reads with a source ended before this read started; the running max makes the
        // last one the highest floor.
        const size_t before = CountBefore(floors, read.start);
        if (before == 0) continue;
        const std::optional<Nanos> latest =
            read.found ? LatestEndBegunBefore(read.value, read.end) : std::nullopt;
        // Example: a read ended at 30 whose earliest source began at 20. A read starting at 35
        // that shows a value whose writes all ended by 15 went back. A missing answer after any
        // seen value also went back.
        if (!latest || *latest < floors[before - 1].second) wentBack.push_back(i);
    }
    return wentBack;
}

bool CellJudge::OverlapsAnotherWriter(const ReadEvent& read) const {
    // Finds the first write beginning after the read's end; the loop walks back over the writes
    // begun by then.
    const auto begun =
        std::upper_bound(m_byStart.begin(), m_byStart.end(), read.end,
                         [](Nanos at, const WriteEvent& write) { return at < write.start; });
    for (size_t i = static_cast<size_t>(begun - m_byStart.begin()); i-- > 0;) {
        // Every earlier write ended before the read began, so none can overlap.
        if (m_latestEndSoFar[i] < read.start) break;
        // Overlap is counted only for a write from another journal than the reader's.
        if (m_byStart[i].end >= read.start && m_byStart[i].journal != read.journal) return true;
    }
    return false;
}

// Interns operation names. The first use of a name gets the next index into m_opNames.
int History::OpId(const std::string& name) {
    const auto found = m_opIds.find(name);
    if (found != m_opIds.end()) return found->second;
    m_opNames.push_back(name);
    return m_opIds[name] = static_cast<int>(m_opNames.size() - 1);
}

const std::string& History::JournalName(int journal) const {
    return m_journalNames[static_cast<size_t>(journal)];
}

void History::Load(const std::string& path, Nanos ownerEnd) {
    // A new path gets the next journal id. Its name is the part after the last '/', or the whole
    // path if there is none.
    const bool known = m_tails.count(path) != 0;
    Tail& tail = m_tails[path];
    if (!known) {
        tail.id = static_cast<int>(m_journalNames.size());
        m_journalNames.push_back(path.substr(path.rfind('/') + 1));
    }
    std::ifstream in(path, std::ios::binary);
    // Resumes where the last call stopped, so each record is read once.
    in.seekg(static_cast<std::streamoff>(tail.offset));
    std::string line;
    // Only whole lines: a record being written now is read next time.
    while (std::getline(in, line) && !in.eof()) {
        // The + 1 steps over the newline that getline consumed.
        tail.offset += line.size() + 1;
        // A malformed line is counted and passed over, never retried.
        if (!Record(tail, line)) ++m_badRecords;
    }
    if (ownerEnd == kNever) return;
    // The process is gone, so its unanswered writes end at its end and stay unacknowledged.
    for (const auto& open : tail.open) m_cells[open.first].writes[open.second].end = ownerEnd;
    tail.open.clear();
}

bool History::Record(Tail& tail, const std::string& line) {
    const std::vector<std::string> f = SplitFields(line);
    if (f.empty()) return false;
    long long n[4] = {0, 0, 0, 0};
    std::string text, name;
    const std::string& kind = f[0];
    // W: job, value name, value and intent. The write opens with end kNever and is remembered in
    // the tail until its outcome arrives.
    if (kind == "W" && f.size() == 5 && ToNumber(f[1], &n[0]) && Unfield(f[2], &name) &&
        Unfield(f[3], &text) && ToNumber(f[4], &n[1])) {
        const CellKey key(static_cast<int>(n[0]), name);
        std::vector<WriteEvent>& writes = m_cells[key].writes;
        writes.push_back({n[1], kNever, false, text, tail.id});
        tail.open.emplace_back(key, writes.size() - 1);
        return true;
    }
    // A: the outcome closes every open write of this journal at once. f[2] tells success and f[3],
    // f[4] give the call's span.
    if (kind == "A" && f.size() == 5 && ToNumber(f[3], &n[0]) && ToNumber(f[4], &n[1])) {
        const bool ok = f[2] == "1";
        for (const auto& open : tail.open) {
            WriteEvent& write = m_cells[open.first].writes[open.second];
            write.end = n[1];
            write.acked = ok;
        }
        tail.open.clear();
        // Failed writes are kept by span so that CheckObservations can count them on a healthy
        // registry.
        if (!ok) m_failedWrites.emplace_back(n[0], n[1]);
        // The operator's write is timed as its tool run.
        if (f[1] != "tool-write") m_samples.push_back({OpId(f[1]), n[0], n[1]});
        return true;
    }
    // R: operation, job, name, found flag, value and span. The read keeps the journal id for
    // incident texts.
    if (kind == "R" && f.size() == 8 && ToNumber(f[2], &n[0]) && Unfield(f[3], &name) &&
        Unfield(f[5], &text) && ToNumber(f[6], &n[1]) && ToNumber(f[7], &n[2])) {
        m_cells[CellKey(static_cast<int>(n[0]), name)].reads.push_back(
            {n[1], n[2], f[4] == "1", text, tail.id});
        // The operator's reads are timed as its tool runs.
        if (f[1] != "tool-read") m_samples.push_back({OpId(f[1]), n[1], n[2]});
        return true;
    }
    // B: job, answered value, job-level flag and span.
    if (kind == "B" && f.size() == 6 && ToNumber(f[1], &n[0]) && ToNumber(f[4], &n[1]) &&
        ToNumber(f[5], &n[2])) {
        m_blockSizes.push_back({static_cast<int>(n[0]), n[1], n[2], f[3] == "1", f[2], tail.id});
        m_samples.push_back({OpId("block-size"), n[1], n[2]});
        return true;
    }
    // D: job, ok flag, path and span.
    if (kind == "D" && f.size() == 6 && ToNumber(f[1], &n[0]) && Unfield(f[3], &text) &&
        ToNumber(f[4], &n[1]) && ToNumber(f[5], &n[2])) {
        m_dbPaths.push_back({static_cast<int>(n[0]), n[1], n[2], f[2] == "1", text, tail.id});
        m_samples.push_back({OpId("db-path"), n[1], n[2]});
        return true;
    }
    // C: a timed call with no value; f[2] is not read.
    if (kind == "C" && f.size() == 5 && ToNumber(f[3], &n[0]) && ToNumber(f[4], &n[1])) {
        m_samples.push_back({OpId(f[1]), n[0], n[1]});
        return true;
    }
    // N: the credentials state, start and end, kept as state and start.
    if (kind == "N" && f.size() == 4 && ToNumber(f[1], &n[0]) && ToNumber(f[2], &n[1]) &&
        ToNumber(f[3], &n[2])) {
        m_credentials.emplace_back(static_cast<int>(n[0]), n[1]);
        m_samples.push_back({OpId("ndmp-creds"), n[1], n[2]});
        return true;
    }
    // T: an operator tool run. Its sample is named "lreputil " + command, which CallsBetween
    // leaves out.
    if (kind == "T" && f.size() == 6 && Unfield(f[1], &name) && ToNumber(f[3], &n[0]) &&
        ToNumber(f[4], &n[1]) && Unfield(f[5], &text)) {
        m_tools.push_back({name, f[2] == "1", text});
        m_samples.push_back({OpId("lreputil " + name), n[0], n[1]});
        return true;
    }
    // U: the first measurement per journal is kept and the last is overwritten, for comparing
    // growth.
    if (kind == "U" && f.size() == 4 && ToNumber(f[1], &n[0]) && ToNumber(f[2], &n[1])) {
        Usage& usage = m_usage[tail.id];
        usage.lastFds = static_cast<int>(n[0]);
        usage.lastKib = static_cast<long>(n[1]);
        if (usage.firstFds < 0) {
            usage.firstFds = usage.lastFds;
            usage.firstKib = usage.lastKib;
        }
        return true;
    }
    // Kills are counted from the agents' ends; the record is there for a person.
    if (kind == "K" && f.size() == 3) return true;
    return false;
}

// rfind at position 0 tests for the prefix, so tool runs are skipped. The bounds take ends in
// [from, to).
long History::CallsBetween(Nanos from, Nanos to) const {
    long calls = 0;
    for (const Sample& sample : m_samples)
        if (sample.end >= from && sample.end < to && OpName(sample.op).rfind("lreputil ", 0) != 0)
            ++calls;
    return calls;
}

void Findings::Note(const std::string& text) {
    // Only the first 16 texts are kept; counts go on rising past that.
    if (incidents.size() < 16) incidents.push_back(text);
}

void Findings::Count(Fault fault, Nanos at, const std::string& text) {
    faults.Add(fault);
    // Keeps the earliest instant of any fault counted.
    firstFault = std::min(firstFault, at);
    Note(std::string(FaultName(fault)) + ": " + text);
}

void CheckReads(const History& history, Findings* findings) {
    for (const auto& entry : history.Cells()) {
        const CellKey& key = entry.first;
        const Cell& cell = entry.second;
        // A cell with writes but no reads has nothing to judge here; snapshots check it.
        if (cell.reads.empty()) continue;
        const CellJudge judge(cell.writes);
        const auto count = [&](Fault fault, const ReadEvent& read) {
            findings->Count(fault, read.start,
                            "job " + std::to_string(key.first) + " " + key.second + " read by " +
                                history.JournalName(read.journal) + " over [" +
                                Seconds(read.start) + ", " + Seconds(read.end) + "] answered " +
                                Shown(read.found, read.value));
        };
        // Marks reads that were already faulted alone, so WentBack does not count them twice.
        std::vector<bool> alone(cell.reads.size(), false);
        for (size_t i = 0; i < cell.reads.size(); ++i) {
            const ReadEvent& read = cell.reads[i];
            ++findings->reads;
            // Overlap is counted for every read, whether it passes or not.
            if (judge.OverlapsAnotherWriter(read)) ++findings->readsOverlapping;
            const Fault fault = judge.Judge(read.start, read.end, read.found, read.value);
            alone[i] = fault != Fault::kNone;
            if (alone[i]) count(fault, read);
        }
        // A read already counted alone is not counted twice.
        for (size_t i : judge.WentBack(cell.reads))
            if (!alone[i]) count(Fault::kWentBack, cell.reads[i]);
    }
}

namespace {

Fault BlockSizeFault(const Observation& seen, const BlockSizeExpectation& want) {
    const unsigned int size = want.size;
    const bool atJobLevel = want.level == BlockSizeLevel::kVolume;
    // seen.ok marks an answer from the job's own level. It must match whether the expected level
    // is the volume level.
    if (seen.value == std::to_string(size) && seen.ok == atJobLevel) return Fault::kNone;
    // The job's own value, or an upper level's, was there and not found.
    if ((atJobLevel && !seen.ok) ||
        (!atJobLevel && seen.value == std::to_string(kDefaultBlockSize) &&
         size != kDefaultBlockSize))
        return Fault::kFalseMissing;
    return Fault::kPhantom;
}

}  // namespace

void CheckObservations(const History& history, const Expectations& expected, bool healthyWrites,
                       Findings* findings) {
    for (const Observation& seen : history.BlockSizes()) {
        // Observations that start at or after the removal are judged against the expectations
        // without the client level.
        const std::map<int, BlockSizeExpectation>& wanted =
            seen.start >= expected.clientLevelRemovedAt ? expected.blockSizeWithoutClientLevel
                                                        : expected.blockSize;
        const auto want = wanted.find(seen.job);
        // Jobs without an expectation are not judged.
        if (want == wanted.end()) continue;
        const Fault fault = BlockSizeFault(seen, want->second);
        if (fault == Fault::kNone) {
            ++findings->blockSizeAnswers[static_cast<int>(want->second.level)];
            continue;
        }
        findings->Count(fault, seen.start,
                        "job " + std::to_string(seen.job) + " block size " + seen.value +
                            (seen.ok ? " (job level)" : " (upper level)") + " at " +
                            Seconds(seen.start) + " by " + history.JournalName(seen.journal) +
                            ", stored " + std::to_string(want->second.size) + " at the " +
                            LevelName(want->second.level) + " level");
    }
    for (const Observation& seen : history.DbPaths()) {
        const auto want = expected.dbPath.find(seen.job);
        // A wrong database path is counted as a failed call, not as a fault.
        if (want != expected.dbPath.end() && seen.ok && seen.value == want->second) continue;
        ++findings->failedCalls;
        findings->Note("failed call: GenerateLREPDBFilePath of job " + std::to_string(seen.job) +
                       " at " + Seconds(seen.start) + " gave " + Shown(seen.ok, seen.value));
    }
    for (const auto& [state, at] : history.CredentialStates()) {
        // State 0 is right, 1 means the default came back (false missing), and any other state is
        // phantom.
        const Fault fault = state == 0   ? Fault::kNone
                            : state == 1 ? Fault::kFalseMissing
                                         : Fault::kPhantom;
        if (fault != Fault::kNone)
            findings->Count(fault, at,
                            std::string("the NDMP password read back as ") +
                                (state == 1 ? "the default" : "another text"));
    }
    for (const ToolObservation& tool : history.Tools()) {
        if (tool.ok) continue;
        ++findings->operatorFailures;
        // This text matches the detail that the operator journals when output showed the password.
        if (tool.detail == "secret shown") ++findings->secretShown;
        findings->Note("operator: lreputil " + tool.command + ": " + tool.detail);
    }
    // Failed writes count as failures only when the registry was meant to be healthy.
    if (!healthyWrites) return;
    findings->failedCalls += static_cast<long>(history.FailedWrites().size());
    for (const auto& failed : history.FailedWrites())
        findings->Note("failed call: a write over [" + Seconds(failed.first) + ", " +
                       Seconds(failed.second) + "] reported failure on a healthy registry");
}

Snapshot TakeSnapshot(const std::string& focusDirectory, Nanos at) {
    Snapshot snapshot;
    snapshot.at = at;
    for (const std::string& path : lreptest::FilesBelow(focusDirectory)) {
        const auto endsWith = [&](const char* suffix) {
            const std::string tail(suffix);
            return path.size() >= tail.size() &&
                   path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
        };
        // ".properties.tmp" does not end with ".properties", so a temporary is only counted, never
        // parsed.
        if (endsWith(".properties"))
            snapshot.sections[path] = lreptest::ReadFile(path);
        else if (endsWith(".properties.tmp"))
            ++snapshot.temporaries;
    }
    return snapshot;
}

void CheckSnapshot(const History& history, const Snapshot& snapshot,
                   const std::map<int, std::string>& jobSections, Findings* findings) {
    std::map<std::string, std::map<std::string, std::string>> parsed;
    for (const auto& [path, text] : snapshot.sections) {
        std::string problem;
        // A file that fails to parse is dropped from parsed and counted once as torn.
        if (ParseSection(text, &parsed[path], &problem)) continue;
        parsed.erase(path);
        findings->Count(Fault::kTorn, snapshot.at,
                        path + " at " + Seconds(snapshot.at) + ": " + problem);
    }
    const std::map<CellKey, Cell>& cells = history.Cells();
    for (const auto& [job, file] : jobSections) {
        // Skips jobs whose file exists but did not parse, as it was already counted. An absent
        // file gives no values, so every cell of the job is judged missing.
        if (snapshot.sections.count(file) != 0 && parsed.count(file) == 0) continue;
        const std::map<std::string, std::string> none;
        const auto found = parsed.find(file);
        const std::map<std::string, std::string>& values =
            found != parsed.end() ? found->second : none;
        for (auto cell = cells.lower_bound(CellKey(job, ""));
             cell != cells.end() && cell->first.first == job; ++cell) {
            const auto stored = values.find(cell->first.second);
            const bool present = stored != values.end();
            // A stored value is judged as a read over the single instant of the snapshot.
            Fault fault =
                CellJudge(cell->second.writes)
                    .Judge(snapshot.at, snapshot.at, present, present ? stored->second : "");
            // A stored value missing after an acknowledged write means that write was lost.
            if (fault == Fault::kFalseMissing) fault = Fault::kLost;
            if (fault == Fault::kNone) continue;
            findings->Count(fault, snapshot.at,
                            "job " + std::to_string(job) + " " + cell->first.second + " stored " +
                                Shown(present, present ? stored->second : "") + " at " +
                                Seconds(snapshot.at));
        }
        // Any stored name that no journal ever wrote or read for this job is phantom.
        for (const auto& [name, text] : values) {
            if (cells.count(CellKey(job, name)) != 0) continue;
            findings->Count(Fault::kPhantom, snapshot.at,
                            "job " + std::to_string(job) + " holds " + name + "=" +
                                text.substr(0, 60) + ", which no process writes");
        }
    }
}

}  // namespace hostsim
